/*
 * Works on names through POSIX calls, with each path converted to UTF-8 on the way and the cause
 * of a failure left in errno. Successful renames and removals are reported to the power-loss
 * trace. replaceFile ties the parts together: it renames directly where it can, otherwise has
 * copyNextTo make a synced copy beside the target and renames that, and finally has FolderSync
 * make the name durable. A DirectorySearch keeps the system's directory stream in handle_ between
 * calls to next.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/folder_sync.h"
#include "platform/posix/replacement_posix.h"
#include "platform/power_loss_trace.h"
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
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return ::stat(toUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::u16string& path) {
  struct stat st;
  // A symbolic link whose target is missing does not exist by this test, since stat looks at the
  // target.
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
    // readdir returns null both at the end and on an error, and only errno tells them apart; a
    // value left from earlier would make a normal end look like a failure.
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
    // Looked up relative to the open folder, so the current folder does not matter. Links are
    // followed; when the lookup fails, as for a link without a target, the entry still comes, with
    // its name and default values.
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
  // Cleared so that a second close, or the destructor after it, does not close the stream twice.
  handle_ = nullptr;
}

bool createDirectory(const std::u16string& path) { return ::mkdir(toUtf8(path).c_str(), 0777) == 0; }
bool removeDirectory(const std::u16string& path) { return ::rmdir(toUtf8(path).c_str()) == 0; }
bool removeFile(const std::u16string& path) {
  faults::beforeChange(faults::Point::Remove, nullptr);
  if (::unlink(toUtf8(path).c_str()) != 0) return false;
  powerloss::removed(path);
  return true;
}
bool renamePath(const std::u16string& from, const std::u16string& to) {
  if (::rename(toUtf8(from).c_str(), toUtf8(to).c_str()) != 0) return false;
  powerloss::renamed(from, to, false);
  return true;
}

bool movePath(const std::u16string& from, const std::u16string& to) {
  std::string a = toUtf8(from), b = toUtf8(to);
  // The system tests and renames in one step here, so a file that appears at the target meanwhile
  // is not overwritten.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) {
    powerloss::renamed(from, to, false);
    return true;
  }
  // Only these two codes lead to the fallback; others, EEXIST for a taken name among them, are the
  // final answer.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: test, then rename (not atomic, but no worse than that).
  struct stat st;
  // lstat, unlike pathExists, also sees a link without a target, which the rename would otherwise
  // replace.
  if (::lstat(b.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return renamePath(from, to);
}

std::u16string temporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string result = dir && *dir ? dir : "/tmp";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return fromUtf8(result);
}

}  // namespace vanto::platform

namespace vanto::platform {
namespace posix {

// Copies from into a new file in the folder of to, where a rename can then reach to, and returns
// its name, or an empty string on failure. The caller owns the copy and must rename or remove it.
std::u16string copyNextTo(const std::u16string& from, const std::u16string& to) {
  File in;
  if (!in.open(from, FileAccess::Read, FileCreation::OpenExisting)) return std::u16string();
  for (unsigned n = 0; n < 100; ++n) {
    // For process 41 and the target "/d/a.db" the first name tried is "/d/a.db.new41-0", then
    // "/d/a.db.new41-1". CreateNew refuses a taken name, so no existing file is overwritten; any
    // other error ends the search.
    const std::u16string copy = to + fromUtf8(".new" + std::to_string(::getpid()) + "-" + std::to_string(n));
    File out;
    if (!out.open(copy, FileAccess::ReadWrite, FileCreation::CreateNew)) {
      if (lastError() == errorFileExists()) continue;
      return std::u16string();
    }
    std::vector<char> buffer(1 << 20);
    std::uint64_t at = 0;
    bool ok = true;
    for (;;) {
      std::size_t got = 0;
      if (!in.readAt(at, buffer.data(), buffer.size(), &got)) {
        ok = false;
        break;
      }
      // readAt gives zero bytes only at the end of the file, so this also ends the copy of an
      // empty file at once.
      if (got == 0) break;
      if (!out.writeAt(at, buffer.data(), got)) {
        ok = false;
        break;
      }
      at += got;
    }
    // The copy must be on disk before it is renamed over the target, or a power loss could leave
    // the new name with incomplete contents.
    ok = ok && out.sync();
    out.close();
    if (!ok) {
      removeFile(copy);
      return std::u16string();
    }
    return copy;
  }
  return std::u16string();
}

}  // namespace posix

bool setLastWriteTime(const std::u16string& path, std::uint64_t lastWrite) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the last access time as it is; only the second element, the last write, is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = unixFromFileTime(lastWrite);
  return ::utimensat(AT_FDCWD, toUtf8(path).c_str(), times, 0) == 0;
}

bool clearReadOnly(const std::u16string&) { return true; }

bool replaceFile(const std::u16string& from, const std::u16string& to) {
  if (faults::shouldFail(faults::Point::Rename)) return false;
  faults::beforeChange(faults::Point::Rename, nullptr);
  // The new name survives a power loss once its folder is on disk (the copy itself already is).
  if (renamePath(from, to)) return FolderSync::namesOf(to);
  // Only a target on another file system is worth a copy; after other errors both files are still
  // as they were.
  if (errno != EXDEV) return false;
  // Another volume: a rename cannot reach it, so the copy goes next to the target first.
  const std::u16string copy = posix::copyNextTo(from, to);
  if (copy.empty()) return false;
  if (faults::shouldFail(faults::Point::Rename) || !renamePath(copy, to)) {
    // Removing the copy may change errno, and the caller should learn why the rename failed.
    const int saved = errno;
    removeFile(copy);
    errno = saved;
    return false;
  }
  // The original goes only after the new contents stand at to, so a failure before this point
  // leaves it in place.
  removeFile(from);
  return FolderSync::namesOf(to);
}

bool appendTextFile(const std::u16string& path, const std::string& text) {
  File f;
  if (!f.open(path, FileAccess::ReadWrite, FileCreation::OpenAlways)) return false;
  std::uint64_t end = 0;
  // Empty text writes nothing, but the open above has still created a missing file.
  return f.size(&end) && f.writeAt(end, text.data(), text.size());
}

}  // namespace vanto::platform
