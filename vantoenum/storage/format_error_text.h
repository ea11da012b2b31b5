// Shared steps of formatErrorText; the system's text itself comes from format_error_text_{win32,posix}.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace vanto::storage {

// The system's text for code, with the first insertion ("%1") replaced by path and every other insertion left
// as it stands; empty when the system has none.
std::u16string systemErrorText(std::uint32_t code, const std::u16string& path);

}  // namespace vanto::storage
