// CSelector: the creatable class of the module. It implements the dual interface ISelector and keeps no state
// of its own: every method works only on its arguments.
//
// The object can be aggregated: its IUnknown methods then go to the controlling object, and the controlling
// object reaches the selector's interfaces through the inner (non-delegating) IUnknown. Reference counting is
// apartment-threaded; the module stays locked for the object's life.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "VantoSelector_h.h"
#include "com/dispatch_impl.h"

namespace vanto::selector {

class Selector final : public com::DispatchImpl<ISelector, &IID_ISelector>,
                       public ISupportErrorInfo,
                       public IProvideClassInfo {
 public:
  // The class factory's creator.
  static HRESULT create(IUnknown* outer, REFIID iid, void** object);

  // IUnknown, delegating to the controlling object.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return controlling_->QueryInterface(iid, object); }
  STDMETHODIMP_(ULONG) AddRef() override { return controlling_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return controlling_->Release(); }

  // ISelector
  STDMETHODIMP GetVantoProject(BSTR progId, IProject** projectPtr) override;
  STDMETHODIMP GetLocationVantoXLA(BSTR* pathToXLA) override;
  STDMETHODIMP MD5File(BSTR filename, BSTR* digest) override;
  STDMETHODIMP MD5Buffer(BSTR buffer, BSTR* digest) override;
  STDMETHODIMP BrowseForFolder(BSTR description, BSTR* path) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

  // IProvideClassInfo
  STDMETHODIMP GetClassInfo(ITypeInfo** info) override;

 private:
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(Selector* self) : self_(self) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

   private:
    Selector* self_;
  };

  explicit Selector(IUnknown* outer);
  ~Selector();

  InnerUnknown inner_{this};
  IUnknown* controlling_;  // the outer object, or inner_ when not aggregated
  ULONG refs_ = 0;
};

}  // namespace vanto::selector
