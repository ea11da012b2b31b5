/*
 * Reads one string from a file's version resource in dependent steps: get the size, load the
 * resource into a buffer of that size, look the name up there. A failing step throws its own text.
 */
#include <windows.h>

#include <vector>

#include "discovery/version_resource.h"
#include "platform/failure.h"
#include "platform/text.h"

namespace vanto::discovery {

std::u16string readVersionString(const std::u16string& path, const std::u16string& name) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(platform::asWide(path), &ignored);
  if (size == 0) throw platform::Failure("Unable to get dll version info size.");
  std::vector<unsigned char> buffer(size);
  if (!GetFileVersionInfoW(platform::asWide(path), 0, size, buffer.data()))
    throw platform::Failure("Unable to get dll version info");
  std::u16string query = u"\\StringFileInfo\\040904b0\\" + name;
  // The lookup sets this to a place inside buffer, so the text must be copied out before buffer is
  // destroyed.
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(buffer.data(), platform::asWide(query), &value, &length) || value == nullptr)
    throw platform::Failure("Unable to get property from dll version info.");
  // The reported length counts the terminator when there is one; the text ends at the first NUL either way.
  const char16_t* text = static_cast<const char16_t*>(value);
  // For string values length counts characters, not bytes.
  size_t n = 0;
  while (n < length && text[n] != 0) ++n;
  return std::u16string(text, n);
}

}  // namespace vanto::discovery
