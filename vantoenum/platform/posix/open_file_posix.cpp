/*
 * Opens the path first and checks its kind on the descriptor, so the file that was checked is the
 * file returned, even if the path changes meanwhile.
 */
#include "platform/posix/open_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace vanto::platform::posix {

int openRegularFile(const char* path, int flags, mode_t mode) {
  int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  int refused = 0;
  if (::fstat(fd, &st) != 0) refused = errno;
  else if (S_ISDIR(st.st_mode)) refused = EISDIR;
  else if (!S_ISREG(st.st_mode)) refused = static_cast<int>(errorNotRegularFile());
  // Non-blocking mode was needed only for the open itself; it is taken off again unless the caller
  // asked for it.
  if (refused == 0 && !(flags & O_NONBLOCK)) {
    int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) refused = errno;
  }
  if (refused != 0) {
    ::close(fd);
    errno = refused;
    return -1;
  }
  return fd;
}

}  // namespace vanto::platform::posix
