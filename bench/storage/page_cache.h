// Puts the files of a read benchmark into the same page-cache state before anything is timed.
//
// How a file's pages sit in the cache depends on how it was written: a file written in a few large writes is
// cached in large pages, one grown by many small writes (a container, record by record) in small ones, and the
// kernel copies out of large pages markedly faster. A file that a later process reads, after its pages left the
// cache, is cached the way the kernel's read-ahead puts it, whatever wrote it. So every file of a comparison is
// written out, dropped from the cache, and read once from start to end, untimed: each then sits in the cache as
// read-ahead puts it, and no file gains or loses by the way it was written. Where a program cannot drop a file's
// pages (Windows), the untimed read alone is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "platform/file.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include "platform/text.h"
#endif

namespace vanto::bench {

// Returns false when the file could not be read.
inline bool cacheAsReadAhead(const std::u16string& path) {
  std::vector<char> buffer(1 << 20);
#if defined(_WIN32)
  vanto::platform::File f;
  if (!f.open(path, vanto::platform::FileAccess::Read, vanto::platform::FileCreation::OpenExisting)) return false;
  std::uint64_t at = 0;
  std::size_t got = 0;
  bool ok = true;
  while ((ok = f.readAt(at, buffer.data(), buffer.size(), &got)) && got > 0) at += got;
  return ok;
#else
  const int fd = ::open(vanto::platform::toUtf8(path).c_str(), O_RDONLY);
  if (fd < 0) return false;
  // Dirty pages stay in the cache: they are written first.
  bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ssize_t got = 0;
  while (ok && (got = ::read(fd, buffer.data(), buffer.size())) > 0) {
  }
  ok = ok && got == 0;
  ::close(fd);
  return ok;
#endif
}

}  // namespace vanto::bench
