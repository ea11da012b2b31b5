#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_hold.h"
#include "platform/filesystem.h"
#include "platform/folder_sync.h"
#include "platform/posix/replacement_posix.h"
#include "platform/posix/open_file_posix.h"
#include "platform/power_loss_trace.h"
#include "platform/text.h"

namespace vanto::platform {
namespace {

// The descriptor's file is the one the path names now.
bool namesSameFile(int fd, const std::u16string& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::stat(toUtf8(path).c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool onOneVolume(const std::u16string& file, const std::u16string& folderOfTarget) {
  struct stat a, b;
  return ::stat(toUtf8(file).c_str(), &a) == 0 && ::stat(toUtf8(folderOfTarget).c_str(), &b) == 0 &&
         a.st_dev == b.st_dev;
}

// An exclusive lock on the file at path, taken before anybody else can know the file: -1 when it cannot be had.
int lockedForWriting(const std::u16string& path) {
  const int fd = posix::openRegularFile(toUtf8(path).c_str(), O_RDWR);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  // The holder writes through this descriptor from now on: a power-loss trace must know what it names.
  powerloss::opened(static_cast<std::uint64_t>(fd), path, true, false);
  return fd;
}

}  // namespace

bool FileHold::open(File* file, const std::u16string& path, FileAccess access, FileCreation creation) {
  // Emptying a file before its lock is had would empty a file that another holder is writing.
  const FileCreation first = creation == FileCreation::CreateAlways ? FileCreation::OpenAlways : creation;
  // Each turn that finds the path replaced after the open is a replacement completed meanwhile; a few are plenty.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!file->open(path, access, first, FileSharing::DenyWrite)) return false;
    if (namesSameFile(file->fd_, path)) {
      if (creation == FileCreation::CreateAlways && ::ftruncate(file->fd_, 0) != 0) {
        const int saved = errno;
        file->close();
        errno = saved;
        return false;
      }
      return true;
    }
    // The lock is on a file that no longer has this name (or none): open what the path names now.
    file->close();
    if (creation == FileCreation::CreateNew) {
      errno = EEXIST;
      return false;
    }
  }
  errno = EWOULDBLOCK;
  return false;
}

bool FileHold::replace(File* file, const std::u16string& from, const std::u16string& to) {
  // The new file is locked before its rename gives it the name: a rename keeps the inode, so across volumes the
  // copy made next to the target is what gets locked and renamed.
  std::u16string source = from;
  if (!onOneVolume(from, FolderSync::folderOf(to))) {
    source = posix::copyNextTo(from, to);
    if (source.empty()) return false;
  }
  const int fd = lockedForWriting(source);
  if (fd < 0 || !replaceFile(source, to)) {
    const int saved = errno;
    if (fd >= 0) {
      powerloss::closed(static_cast<std::uint64_t>(fd));
      ::close(fd);
    }
    if (source != from) removeFile(source);
    errno = saved;
    return false;
  }
  if (source != from) removeFile(from);
  // The old file goes only now; whoever locks it later finds that the path names another file.
  file->close();
  file->fd_ = fd;
  if (namesSameFile(fd, to)) return true;
  // replaceFile had to copy after all (a rename across mount points of one device): hold what is there now.
  file->close();
  const int again = lockedForWriting(to);
  if (again < 0) return false;
  file->fd_ = again;
  if (namesSameFile(again, to)) return true;
  file->close();
  return false;
}

}  // namespace vanto::platform
