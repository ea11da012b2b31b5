#include "com/class_factory.h"

#include "com/module.h"

namespace vanto::selector::com {

STDMETHODIMP ClassFactory::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ClassFactory::AddRef() {
  LONG refs = InterlockedIncrement(&refs_);
  if (refs == 2) Module::instance().lock();
  return static_cast<ULONG>(refs);
}

STDMETHODIMP_(ULONG) ClassFactory::Release() {
  LONG refs = InterlockedDecrement(&refs_);
  if (refs == 1) Module::instance().unlock();
  // The cache's reference is never given up: a release past it is a client's error, not a destruction.
  if (refs < 1) InterlockedIncrement(&refs_);
  return static_cast<ULONG>(refs < 1 ? 1 : refs);
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // An aggregated object can only hand its controlling object the inner IUnknown.
  if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  return creator_(outer, iid, object);
}

STDMETHODIMP ClassFactory::LockServer(BOOL lock) {
  if (lock) Module::instance().lock();
  else Module::instance().unlock();
  return S_OK;
}

}  // namespace vanto::selector::com
