/*
 * Builds temporary file names from a folder, a prefix and a 16-bit number, and claims a free name
 * by creating the file empty. The number alone is returned; with the same folder and prefix it
 * gives the path again.
 */
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/temp_file.h"

namespace vanto::platform {

std::u16string composeTempFileName(const std::u16string& folder, const std::u16string& prefix, std::uint32_t unique) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = folder;
  if (name.empty() || name.back() != kPathSeparator) name += kPathSeparator;
  name += prefix.substr(0, 3);
  // Only the low 16 bits count, without leading zeros: prefix "vanx" and 0x1002F give "van2F.TMP".
  unique &= 0xFFFFu;
  std::u16string digits;
  do {
    digits.insert(digits.begin(), kHex[unique & 0xF]);
    unique >>= 4;
  } while (unique != 0);
  return name + digits + u".TMP";
}

std::uint32_t createTempFileName(const std::u16string& folder, const std::u16string& prefix) {
  // Like GetTempFileNameW: start at a number from the clock and take the first name that is free.
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  std::uint32_t unique = static_cast<std::uint32_t>(ticks ^ (ticks >> 16) ^ ::getpid()) & 0xFFFFu;
  for (std::uint32_t tries = 0; tries < 0xFFFFu; ++tries) {
    // Zero is the failure result, so it is skipped: after 0xFFFF comes 1.
    if (unique == 0) unique = 1;
    File f;
    if (f.open(composeTempFileName(folder, prefix, unique), FileAccess::ReadWrite, FileCreation::CreateNew))
      return unique;
    // Only a name in use is worth another number; a missing folder, say, would fail for each of
    // them.
    if (lastError() != errorFileExists()) return 0;
    unique = (unique + 1) & 0xFFFFu;
  }
  return 0;
}

}  // namespace vanto::platform
