#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/text.h"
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
  char buffer[256];
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  std::string s = text ? text : "";
  // glibc names codes it does not know "Unknown error N": that is no text.
  if (s.rfind("Unknown error", 0) == 0) return {};
  return platform::fromUtf8(s);
}

}  // namespace vanto::storage
