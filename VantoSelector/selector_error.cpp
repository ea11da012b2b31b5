/*
 * Turns HRESULTs into message text and sets failure text as COM error information for ISelector.
 */
#include "selector_error.h"

#include <cstdio>

#include "VantoSelector_h.h"
#include "com/error_info.h"
#include "platform/error.h"
#include "platform/text.h"

namespace vanto::selector {

std::wstring hresultText(HRESULT hr) {
  DWORD code = static_cast<DWORD>(hr);
  // 0x80080005 has facility 8 and is looked up as 5; 0x80070002 has facility 7 and stays whole.
  if (((code >> 16) & 0x1FFF) == FACILITY_WINDOWS) code &= 0xFFFF;
  const std::u16string text = platform::systemMessage(code);
  if (!text.empty()) return std::wstring(platform::asWide(text), text.size());
  wchar_t buffer[64];
  // Prints the code that was looked up, after any masking.
  std::swprintf(buffer, 64, L"[Could not find a description for error # %08lX.]", static_cast<unsigned long>(code));
  return buffer;
}

HRESULT reportSelectorError(const std::wstring& text) {
  com::reportError(IID_ISelector, text);
  return E_FAIL;
}

}  // namespace vanto::selector
