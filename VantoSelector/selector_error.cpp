#include "selector_error.h"

#include <cstdio>

#include "VantoSelector_h.h"
#include "com/error_info.h"

namespace vanto::selector {

std::wstring hresultText(HRESULT hr) {
  DWORD code = static_cast<DWORD>(hr);
  if (((code >> 16) & 0x1FFF) == FACILITY_WINDOWS) code &= 0xFFFF;
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&message), 0,
                           nullptr);
  if (n != 0 && message) {
    std::wstring text(message, n);
    LocalFree(message);
    return text;
  }
  if (message) LocalFree(message);
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"[Could not find a description for error # %08lX.]", static_cast<unsigned long>(code));
  return buffer;
}

HRESULT reportSelectorError(const std::wstring& text) {
  com::reportError(IID_ISelector, text);
  return E_FAIL;
}

}  // namespace vanto::selector
