// Failures of the selector's methods: the text that describes an HRESULT, the exception that carries a failure
// text through the project-file road of GetVantoProject, and the reporting every ISelector method shares.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace vanto::selector {

// The system's message for an HRESULT, exactly as the system gives it (trailing line break included; inserts
// such as "%1" left as written, as platform::systemMessage gives every text). For a
// FACILITY_WINDOWS code only its low 16 bits are looked up. When the system has no message:
// "[Could not find a description for error # XXXXXXXX.]".
std::wstring hresultText(HRESULT hr);

// No base class on purpose: it is caught only as itself.
class SelectorException {
 public:
  explicit SelectorException(std::wstring message) : message_(std::move(message)) {}
  explicit SelectorException(HRESULT hr) : message_(hresultText(hr)) {}
  const std::wstring& message() const { return message_; }

 private:
  std::wstring message_;
};

// Sets the thread's error information to `text` for ISelector and returns E_FAIL.
HRESULT reportSelectorError(const std::wstring& text);

}  // namespace vanto::selector
