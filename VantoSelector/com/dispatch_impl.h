// IDispatch for a dual interface, driven by the interface's type information from the module's type library.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "com/module.h"

namespace vanto::selector::com {

// Type information of a dual interface: the dispatch view the library lists, and the vtable view that
// ITypeInfo::Invoke calls through.
HRESULT loadDualTypeInfo(REFIID iid, ITypeInfo** dispatchView, ITypeInfo** vtableView);

template <class Interface, const IID* Iid>
class DispatchImpl : public Interface {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }

  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return loadDualTypeInfo(*Iid, info, nullptr);
  }

  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = loadDualTypeInfo(*Iid, nullptr, &info);
    if (FAILED(hr)) return hr;
    hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
  }

  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = loadDualTypeInfo(*Iid, nullptr, &info);
    if (FAILED(hr)) return hr;
    hr = info->Invoke(static_cast<Interface*>(this), id, flags, params, result, exception, argError);
    info->Release();
    return hr;
  }
};

}  // namespace vanto::selector::com
