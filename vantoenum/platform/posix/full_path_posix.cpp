/*
 * Makes a relative path absolute by putting the current folder in front, purely as text: "..", "."
 * and links in the path stay unresolved.
 */
#include <unistd.h>

#include <climits>

#include "platform/full_path.h"
#include "platform/text.h"

namespace vanto::platform {

std::u16string fullPath(const std::u16string& path, std::size_t maxLength) {
  if (path.empty() || path[0] == u'/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  std::u16string result = fromUtf8(cwd);
  if (result.empty() || result.back() != u'/') result += u'/';
  result += path;
  return result.size() <= maxLength ? result : path;
}

}  // namespace vanto::platform
