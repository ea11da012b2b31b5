#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/text.h"
#include "storage/format_error_text.h"

namespace vanto::storage {

std::u16string systemErrorText(std::uint32_t code, const std::u16string&) {
  // Results in the HRESULT convention have no errno text.
  if (code >= 0x80000000u) return {};
  char buffer[256];
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  std::string s = text ? text : "";
  // glibc names codes it does not know "Unknown error N": that is no text.
  if (s.rfind("Unknown error", 0) == 0) return {};
  return platform::fromUtf8(s);
}

}  // namespace vanto::storage
