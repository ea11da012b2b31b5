#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <cstdlib>

#include "platform/filesystem.h"
#include "platform/posix/file_time_posix.h"
#include "platform/posix/open_file_posix.h"
#include "platform/text.h"

namespace vanto::platform {
namespace {

FileTimes timesOf(const struct stat& st) {
  FileTimes t;
  // POSIX keeps no creation time in struct stat; the status change time is the nearest there is.
  t.creation = fileTimeFromUnix(st.st_ctim);
  t.lastAccess = fileTimeFromUnix(st.st_atim);
  t.lastWrite = fileTimeFromUnix(st.st_mtim);
  return t;
}

}  // namespace

bool canOpenForReading(const std::u16string& path) {
  int fd = posix::openRegularFile(toUtf8(path).c_str(), O_RDONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool isDirectory(const std::u16string& path) {
  struct stat st;
  return ::stat(toUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::u16string& path) {
  struct stat st;
  return ::stat(toUtf8(path).c_str(), &st) == 0;
}

bool fileTimes(const std::u16string& path, FileTimes* times) {
  struct stat st;
  if (::stat(toUtf8(path).c_str(), &st) != 0) return false;
  *times = timesOf(st);
  return true;
}

DirectorySearch::~DirectorySearch() { close(); }

bool DirectorySearch::open(const std::u16string& folder) {
  close();
  handle_ = ::opendir(toUtf8(folder).c_str());
  return handle_ != nullptr;
}

bool DirectorySearch::next(DirectoryEntry* entry) {
  DIR* dir = static_cast<DIR*>(handle_);
  if (!dir) {
    errno = EBADF;
    return false;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno == 0) errno = ENOENT;  // Windows ends a listing with ERROR_NO_MORE_FILES: an error code either way
      return false;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    *entry = DirectoryEntry{};
    entry->name = fromUtf8(name);
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0) {
      entry->isDirectory = S_ISDIR(st.st_mode);
      entry->size = entry->isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
      entry->times = timesOf(st);
    }
    return true;
  }
}

void DirectorySearch::close() {
  if (handle_) ::closedir(static_cast<DIR*>(handle_));
  handle_ = nullptr;
}

bool createDirectory(const std::u16string& path) { return ::mkdir(toUtf8(path).c_str(), 0777) == 0; }
bool removeDirectory(const std::u16string& path) { return ::rmdir(toUtf8(path).c_str()) == 0; }
bool removeFile(const std::u16string& path) { return ::unlink(toUtf8(path).c_str()) == 0; }
bool renamePath(const std::u16string& from, const std::u16string& to) {
  return ::rename(toUtf8(from).c_str(), toUtf8(to).c_str()) == 0;
}

bool movePath(const std::u16string& from, const std::u16string& to) {
  std::string a = toUtf8(from), b = toUtf8(to);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: test, then rename (not atomic, but no worse than that).
  struct stat st;
  if (::lstat(b.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(a.c_str(), b.c_str()) == 0;
}

std::u16string temporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string result = dir && *dir ? dir : "/tmp";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return fromUtf8(result);
}

}  // namespace vanto::platform
