/*
 * Turns the entry-by-entry DirectorySearch into a callback listing; once the folder is open, a
 * failure in mid-listing also ends in true.
 */
#include "platform/filesystem.h"

namespace vanto::platform {

bool listDirectory(const std::u16string& path, const std::function<bool(const DirectoryEntry&)>& visit) {
  DirectorySearch search;
  if (!search.open(path)) return false;
  DirectoryEntry entry;
  while (search.next(&entry))
    if (!visit(entry)) break;
  return true;
}

}  // namespace vanto::platform
