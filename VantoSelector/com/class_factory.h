// The class factory of one class, cached by the module for the life of the process.
//
// Its own reference stands for the cache. While a client holds a reference beyond it, the module is locked,
// so that the DLL is not unloaded under a factory pointer; LockServer adds a lock of its own.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace vanto::selector::com {

// Creates one object, plain or aggregated in `outer`, and hands out `iid` of it.
using ObjectCreator = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(ObjectCreator creator) : creator_(creator) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  ObjectCreator creator_;
  LONG refs_ = 1;  // the cache's own reference
};

}  // namespace vanto::selector::com
