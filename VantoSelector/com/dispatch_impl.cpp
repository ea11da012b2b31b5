/*
 * Finds an interface's type information and hands out its two views, each with a reference the
 * caller must release.
 */
#include "com/dispatch_impl.h"

namespace vanto::selector::com {

HRESULT loadDualTypeInfo(REFIID iid, ITypeInfo** dispatchView, ITypeInfo** vtableView) {
  ITypeInfo* info = nullptr;
  HRESULT hr = Module::instance().loadTypeInfo(iid, &info);
  if (FAILED(hr)) return hr;
  if (vtableView) {
    *vtableView = nullptr;
    TYPEATTR* attr = nullptr;
    bool isDispatchView = false;
    if (SUCCEEDED(info->GetTypeAttr(&attr)) && attr) {
      isDispatchView = attr->typekind == TKIND_DISPATCH;
      info->ReleaseTypeAttr(attr);
    }
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    // Index -1 asks a dual interface's dispatch description for its vtable counterpart. Without
    // one, the same description serves as both views.
    if (isDispatchView && SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(ref, &vtable)) && vtable) {
      *vtableView = vtable;
    } else {
      // Each view needs its own reference, because the first is handed over or released below.
      info->AddRef();
      *vtableView = info;
    }
  }
  if (dispatchView) {
    *dispatchView = info;
  } else {
    info->Release();
  }
  return S_OK;
}

}  // namespace vanto::selector::com
