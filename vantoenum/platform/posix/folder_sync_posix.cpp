/*
 * Forces a folder's own entries to disk by calling fsync on a descriptor of the folder.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_sync.h"
#include "platform/text.h"

namespace vanto::platform {

bool FolderSync::syncNative(const std::u16string& folder) {
  const int fd = ::open(toUtf8(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  // Kept across close, which may overwrite the errno a caller reads after a failure.
  const int saved = errno;
  if (!ok && (saved == EINVAL || saved == ENOTSUP)) ok = true;  // nothing such a file system can force
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace vanto::platform
