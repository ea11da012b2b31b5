/*
 * Makes a path absolute, and gives it back unchanged when GetFullPathNameW fails or the result
 * would be longer than maxLength.
 */
#include <windows.h>

#include <vector>

#include "platform/full_path.h"
#include "platform/text.h"

namespace vanto::platform {

std::u16string fullPath(const std::u16string& path, std::size_t maxLength) {
  std::vector<wchar_t> buffer(maxLength + 1);
  const DWORD n = GetFullPathNameW(asWide(path), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  if (n == 0 || n > maxLength) return path;
  return fromWide(buffer.data(), n);
}

}  // namespace vanto::platform
