/*
 * Creates selectors, answers their interface queries and counts their references, alone or
 * aggregated. The count refs_ changes only in InnerUnknown; the selector's own IUnknown methods
 * forward to controlling_, which is the outer object or inner_.
 */
#include "selector.h"

#include <new>

#include "com/module.h"

namespace vanto::selector {

// The lock taken here is paired with the unlock in the destructor.
Selector::Selector(IUnknown* outer) : controlling_(outer ? outer : &inner_) { com::Module::instance().lock(); }

Selector::~Selector() { com::Module::instance().unlock(); }

HRESULT Selector::create(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // An aggregating caller must ask for IUnknown, because only the inner one does not delegate back
  // to the outer object.
  if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  Selector* selector = new (std::nothrow) Selector(outer);
  if (!selector) return E_OUTOFMEMORY;
  // The inner reference keeps the object alive across the query; a failed query destroys it again.
  selector->inner_.AddRef();
  // On success the count runs 1, 2, 1 and the caller owns what remains; on failure it runs 1, 0.
  HRESULT hr = selector->inner_.QueryInterface(iid, object);
  selector->inner_.Release();
  return hr;
}

STDMETHODIMP Selector::InnerUnknown::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *object = static_cast<IUnknown*>(this);
  } else if (IsEqualIID(iid, IID_ISelector) || IsEqualIID(iid, IID_IDispatch)) {
    *object = static_cast<ISelector*>(self_);
  } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
    *object = static_cast<ISupportErrorInfo*>(self_);
  } else if (IsEqualIID(iid, IID_IProvideClassInfo)) {
    *object = static_cast<IProvideClassInfo*>(self_);
  } else {
    return E_NOINTERFACE;
  }
  // Called through the returned pointer, so an aggregated selector's interfaces are counted on the
  // outer object and only IUnknown on refs_.
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) Selector::InnerUnknown::AddRef() { return ++self_->refs_; }

STDMETHODIMP_(ULONG) Selector::InnerUnknown::Release() {
  // Kept in a local because this object is part of *self_ and is gone after the delete.
  ULONG refs = --self_->refs_;
  if (refs == 0) delete self_;
  return refs;
}

STDMETHODIMP Selector::InterfaceSupportsErrorInfo(REFIID iid) {
  return IsEqualIID(iid, IID_ISelector) ? S_OK : S_FALSE;
}

STDMETHODIMP Selector::GetClassInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  return com::Module::instance().loadTypeInfo(CLSID_CSelector, info);
}

}  // namespace vanto::selector
