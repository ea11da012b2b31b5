/*
 * Builds a COM error object from a text and an interface ID and attaches it to the calling thread.
 */
#include "com/error_info.h"

#include <oleauto.h>

namespace vanto::selector::com {

void reportError(REFIID iid, const std::wstring& text) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create)) || !create) return;
  create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
  create->SetGUID(iid);
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
    // SetErrorInfo keeps its own reference, so the local one is released.
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

}  // namespace vanto::selector::com
