/*
 * Carries out positioned file access on one POSIX descriptor, where -1 means closed. Reads and
 * writes name their offset in each call, so the descriptor's own position plays no part, and they
 * loop until the request is met, the file ends or the system fails. The changing operations first
 * ask the fault seam whether to fail, then inform the power-loss trace: writes and resizes before
 * the system call, syncs only after it succeeded. Failures leave their cause in errno, which
 * cleanup must not overwrite.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/power_loss_trace.h"
#include "platform/posix/file_time_posix.h"
#include "platform/posix/open_file_posix.h"
#include "platform/text.h"

namespace vanto::platform {

File::~File() { close(); }

// The source gives up its descriptor, so that its destructor does not close the file now owned
// here.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak together with its lock. The
    // self-check above keeps this from closing the very file that is to be kept.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::open(const std::u16string& path, FileAccess access, FileCreation creation, FileSharing sharing) {
  // An object that is already open lets its file go first, and stays closed when the new open
  // fails.
  close();
  int flags = 0;
  switch (access) {
    case FileAccess::Read: flags |= O_RDONLY; break;
    case FileAccess::ReadWrite: flags |= O_RDWR; break;
    case FileAccess::Write: flags |= O_WRONLY; break;
  }
  switch (creation) {
    case FileCreation::OpenExisting: break;
    case FileCreation::OpenAlways: flags |= O_CREAT; break;
    case FileCreation::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case FileCreation::CreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  const bool traced = powerloss::recording() && access != FileAccess::Read;
  // Asked before the open, because O_CREAT may make the file and the answer would then be yes in
  // every case.
  const bool existed = traced && pathExists(path);
  int fd = posix::openRegularFile(toUtf8(path).c_str(), flags);
  if (fd < 0) return false;
  // Advisory, like the sharing mode it stands for: a writer excludes every other DenyWrite opener, a reader
  // only writers. The lock belongs to this descriptor and goes with it.
  if (sharing == FileSharing::DenyWrite && ::flock(fd, (access == FileAccess::Read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    // close() may set errno itself; the caller has to see why the lock was refused.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  fd_ = fd;
  if (traced) powerloss::opened(static_cast<std::uint64_t>(fd), path, existed, creation == FileCreation::CreateAlways);
  return true;
}

void File::close() {
  if (fd_ >= 0) {
    // Told while the number is still ours: after the close, another open may get the same number.
    powerloss::closed(static_cast<std::uint64_t>(fd_));
    ::close(fd_);
    fd_ = -1;
  }
}

bool File::isOpen() const { return fd_ >= 0; }

bool File::readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const {
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  // pread may return fewer bytes than asked before the end of the file, so one call is not enough.
  // A signal (EINTR) repeats the call with nothing lost, as done has not moved.
  while (done < size) {
    ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (got) *got = done;
      return false;
    }
    // The end of the file is a success; the caller recognises it by a count below size.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (got) *got = done;
  return true;
}

bool File::readScattered(std::uint64_t offset, const ReadPiece* pieces, std::size_t count, std::size_t* got) const {
  std::size_t done = 0;
  std::size_t first = 0, skip = 0;  // the piece that the next byte goes into, and its bytes filled already
  iovec vectors[kScatterPieces];
  while (first < count) {
    std::size_t n = 0;
    // Fills at most kScatterPieces vectors, the size of the array on the stack; further pieces
    // wait for the next turn of the outer loop. Only the first piece can be partly filled already,
    // so skip applies to it alone.
    for (std::size_t i = first; i < count && n < kScatterPieces; ++i, ++n) {
      const std::size_t from = i == first ? skip : 0;
      vectors[n].iov_base = static_cast<char*>(pieces[i].buffer) + from;
      vectors[n].iov_len = pieces[i].size - from;
    }
    const ssize_t r = ::preadv(fd_, vectors, static_cast<int>(n), static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (got) *got = done;
      return false;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
    // A short read stops inside a piece: the next call goes on from there.
    for (std::size_t left = static_cast<std::size_t>(r); left > 0 && first < count;) {
      // Moves first and skip past the bytes that arrived. With pieces of 4 and 8 bytes and a read
      // of 6, the first piece takes 4 and is finished, and the remaining 2 become skip; the next
      // call then asks for 6 bytes from byte 2 of the second piece.
      const std::size_t room = pieces[first].size - skip;
      if (left < room) {
        skip += left;
        left = 0;
      } else {
        left -= room;
        ++first;
        skip = 0;
      }
    }
    while (first < count && pieces[first].size == 0) ++first;
  }
  if (got) *got = done;
  return true;
}

namespace {

// Writes all size bytes at offset (from zeros when buffer is null); errno tells why not.
bool writeFully(int fd, std::uint64_t offset, const void* buffer, std::size_t size) {
  static const char kZeros[65536] = {};
  std::size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < size) {
    const std::size_t left = size - done;
    const char* from = in ? in + done : kZeros;
    // Zeros come from a fixed block, so a long run is written in parts: 100000 bytes go out as
    // 65536 and then 34464. A caller's buffer is offered whole.
    const std::size_t want = in || left < sizeof kZeros ? left : sizeof kZeros;
    ssize_t n = ::pwrite(fd, from, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without progress the loop would never end, so a write of nothing is reported as a full disk.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  faults::afterWrite();
  return true;
}

}  // namespace

bool File::writeAt(std::uint64_t offset, const void* buffer, std::size_t size) const {
  if (faults::shouldFail(faults::Point::Write)) return false;
  // size goes in by address: the trace and the write below use whatever value it has after this
  // call.
  faults::beforeChange(faults::Point::Write, &size);
  powerloss::wrote(static_cast<std::uint64_t>(fd_), offset, buffer, size);
  return writeFully(fd_, offset, buffer, size);
}

bool File::extend(std::uint64_t end, const void* buffer, std::size_t size) const {
  if (faults::shouldFail(faults::Point::Grow) || faults::shouldFail(faults::Point::Write)) return false;
  faults::beforeChange(faults::Point::Write, &size);
  powerloss::wrote(static_cast<std::uint64_t>(fd_), end, buffer, size);
  if (writeFully(fd_, end, buffer, size)) return true;
  // Cutting the file back may change errno, and the caller needs the cause of the failed write.
  const int saved = errno;
  (void)::ftruncate(fd_, static_cast<off_t>(end));
  errno = saved;
  return false;
}

bool File::size(std::uint64_t* result) const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  *result = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool File::resize(std::uint64_t length) const {
  if (faults::shouldFail(faults::Point::Grow)) return false;
  faults::beforeChange(faults::Point::Grow, nullptr);
  powerloss::resized(static_cast<std::uint64_t>(fd_), length);
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

bool File::sync() const {
  if (faults::shouldFail(faults::Point::Sync)) return false;
  faults::beforeChange(faults::Point::Sync, nullptr);
  if (::fsync(fd_) != 0) return false;
  // Recorded only once the system has confirmed it, so that a failed sync makes nothing durable in
  // the trace.
  powerloss::synced(static_cast<std::uint64_t>(fd_));
  return true;
}

bool File::syncData() const {
  if (faults::shouldFail(faults::Point::Sync)) return false;
  faults::beforeChange(faults::Point::Sync, nullptr);
  if (::fdatasync(fd_) != 0) return false;
  powerloss::synced(static_cast<std::uint64_t>(fd_));
  return true;
}

bool File::lastWriteTime(std::uint64_t* fileTime) const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  *fileTime = fileTimeFromUnix(st.st_mtim);
  return true;
}

}  // namespace vanto::platform
