#include "storage/format_error_text.h"

#include <algorithm>

#include "platform/error.h"
#include "storage/lib_storage.h"
#include "storage/storage_result.h"

namespace vanto::storage {
namespace {

void copyCut(std::u16string_view text, std::uint64_t capacity, char16_t* message) {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), capacity - 1));
  std::copy_n(text.data(), n, message);
  message[n] = 0;
}

// The results this library produces, in the system's usual wording and naming the path as the Windows texts
// do: POSIX systems have no text for them, and Wine has none for most structured-storage results.
std::u16string libraryResultText(std::uint32_t code, const std::u16string& path) {
  switch (static_cast<Result>(code)) {
    case kFileNotFound: return path + u" could not be found.";
    case kFileAlreadyExists: return path + u" already exists.";
    case kAccessDenied: return u"Access Denied.";
    case kFileCorrupt: return u"The compound file " + path + u" is damaged.";
    case kFail: return u"Unspecified error";
    default: return {};
  }
}

}  // namespace

void formatErrorText(std::uint64_t capacity, char16_t* message, std::uint32_t code, const char16_t* path) {
  if (capacity == 0 || !message) return;
  if (code == 0) code = platform::lastError();
  std::u16string text;
  if (code != 0) {
    const std::u16string p = path ? std::u16string(path) : std::u16string();
    text = systemErrorText(code, p);
    if (text.empty()) text = libraryResultText(code, p);
  }
  // With no code, or no text for it, the reader still gets a sentence rather than an empty buffer.
  if (text.empty()) text = u"Unknown Error";
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
  copyCut(text, capacity, message);
}

}  // namespace vanto::storage
