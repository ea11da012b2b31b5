#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/filesystem.h"
#include "platform/posix/open_file_posix.h"
#include "platform/text.h"

namespace vanto::platform {
namespace {

// Seconds and nanoseconds since 1970 -> 100 ns units since 1601.
std::uint64_t toFileTime(const struct timespec& ts) {
  constexpr std::uint64_t kEpochDifference = 11644473600ULL;
  if (ts.tv_sec < 0) return 0;
  return (static_cast<std::uint64_t>(ts.tv_sec) + kEpochDifference) * 10000000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

FileTimes timesOf(const struct stat& st) {
  FileTimes t;
  // POSIX keeps no creation time in struct stat; the status change time is the nearest there is.
  t.creation = toFileTime(st.st_ctim);
  t.lastAccess = toFileTime(st.st_atim);
  t.lastWrite = toFileTime(st.st_mtim);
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

bool listDirectory(const std::u16string& path, const std::function<bool(const DirectoryEntry&)>& visit) {
  std::string folder = toUtf8(path);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = fromUtf8(name);
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.size = entry.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
      entry.times = timesOf(st);
    }
    if (!visit(entry)) break;
  }
  ::closedir(dir);
  return true;
}

bool createDirectory(const std::u16string& path) { return ::mkdir(toUtf8(path).c_str(), 0777) == 0; }
bool removeDirectory(const std::u16string& path) { return ::rmdir(toUtf8(path).c_str()) == 0; }
bool removeFile(const std::u16string& path) { return ::unlink(toUtf8(path).c_str()) == 0; }
bool renamePath(const std::u16string& from, const std::u16string& to) {
  return ::rename(toUtf8(from).c_str(), toUtf8(to).c_str()) == 0;
}

std::u16string temporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string result = dir && *dir ? dir : "/tmp";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return fromUtf8(result);
}

}  // namespace vanto::platform
