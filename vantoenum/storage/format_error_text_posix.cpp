#include "platform/error.h"
#include "storage/format_error_text.h"
#include "storage/storage_result.h"

namespace vanto::storage {

std::u16string systemErrorText(std::uint32_t code, const std::u16string& path) {
  // Structured-storage results have no errno text; the ones this library produces get the system's usual
  // wording, naming the path as the Windows texts do.
  switch (static_cast<Result>(code)) {
    case kFileNotFound: return path + u" could not be found.";
    case kFileAlreadyExists: return path + u" already exists.";
    case kAccessDenied: return u"Access Denied.";
    case kFileCorrupt: return u"The compound file " + path + u" is damaged.";
    case kFail: return u"Unspecified error";
    default: break;
  }
  if (code >= 0x80000000u) return {};
  std::u16string text = platform::systemMessage(code);
  // glibc names codes it does not know "Unknown error N": that is no text.
  if (text.rfind(u"Unknown error", 0) == 0) return {};
  return text;
}

}  // namespace vanto::storage
