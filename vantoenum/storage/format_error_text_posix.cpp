#include "platform/error.h"
#include "storage/format_error_text.h"

namespace vanto::storage {

std::u16string systemErrorText(std::uint32_t code, const std::u16string&) {
  // Results in the HRESULT convention have no errno text.
  if (code >= 0x80000000u) return {};
  std::u16string text = platform::systemMessage(code);
  // glibc names codes it does not know "Unknown error N": that is no text.
  if (text.rfind(u"Unknown error", 0) == 0) return {};
  return text;
}

}  // namespace vanto::storage
