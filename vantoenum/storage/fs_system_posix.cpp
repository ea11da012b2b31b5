/*
 * Implements the folder backend's file calls over POSIX, keeping the Win32 widths and failure
 * values that the header promises. A FileHandle is the descriptor itself stored as an integer, and
 * the descriptor's own offset is the file pointer that readFile, writeFile and setFilePointer
 * share. A listing runs from findFirst, which already delivers one entry, through findNext to
 * findClose, which frees the state. Paths arrive as UTF-16 and are converted to UTF-8 for each
 * call. Failures are told by the return value, with the reason left in errno, so cleanup must not
 * disturb it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/open_file_posix.h"
#include "platform/text.h"
#include "storage/fs_system.h"

namespace vanto::storage::fs_system {
namespace {

using platform::toUtf8;

// Allocated by findFirst and handed out as the opaque SearchHandle; findClose closes the directory
// and deletes it.
struct Search {
  DIR* dir = nullptr;
};

// Fills entry from the next readdir record; false at the end or on failure.
bool readEntry(Search* s, FindData* entry) {
  // readdir returns null both at the end and on an error and leaves errno alone at the end, so
  // errno must be cleared first to tell the two apart.
  errno = 0;
  struct dirent* e = ::readdir(s->dir);
  if (!e) {
    if (errno == 0) errno = ENOENT;  // the Win32 end-of-listing is ERROR_NO_MORE_FILES; an error either way
    return false;
  }
  entry->name = platform::fromUtf8(e->d_name);
  entry->isDirectory = false;
  entry->sizeLow = 0;
  struct stat st;
  // The lookup is relative to the open directory, so no full path is built. Flag 0 follows
  // symbolic links: a link to a directory is listed as a directory. When the lookup fails, as for
  // a dangling link, the entry is still delivered as a file of size 0.
  if (::fstatat(::dirfd(s->dir), e->d_name, &st, 0) == 0) {
    entry->isDirectory = S_ISDIR(st.st_mode);
    entry->sizeLow = entry->isDirectory ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size));
  }
  return true;
}

}  // namespace

// Access with neither right set falls through to read-only.
FileHandle openFile(const std::u16string& path, std::uint32_t access, Disposition disposition) {
  int flags = 0;
  if ((access & kGenericRead) && (access & kGenericWrite)) flags |= O_RDWR;
  else if (access & kGenericWrite) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  // An existing file is emptied at the open itself, before anything is written.
  if (disposition == Disposition::CreateAlways) flags |= O_CREAT | O_TRUNC;
  // CreateFileW without backup semantics cannot open a directory; POSIX open can, for reading. A FIFO or a
  // device inside a folder tree is no stream either.
  int fd = platform::posix::openRegularFile(toUtf8(path).c_str(), flags);
  // Descriptor 0 is a valid file, so only negative values count as failure and kNoFile is -1
  // rather than 0.
  if (fd < 0) return kNoFile;
  return fd;
}

void closeFile(FileHandle file) {
  if (file != kNoFile) ::close(static_cast<int>(file));
}

bool readFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* got) {
  // One request may come back short from read(); ReadFile on a disk file returns all there is.
  std::uint32_t done = 0;
  // With count 10, reads of 6 and 4 bytes give got 10; a file with 6 bytes left gives 6, then 0,
  // and the call succeeds with got 6.
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(file), static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      // A signal interrupted the call before any byte moved, so it is repeated rather than
      // reported.
      if (errno == EINTR) continue;
      *got = done;
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  *got = done;
  return true;
}

// Repeats write() until the whole request is taken. On failure, written still tells how many bytes
// had gone out, and the file pointer has moved by that much.
bool writeFile(FileHandle file, const void* buffer, std::uint32_t count, std::uint32_t* written) {
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(file), static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *written = done;
      return false;
    }
    done += static_cast<std::uint32_t>(n);
  }
  *written = done;
  return true;
}

std::uint32_t setFilePointer(FileHandle file, std::int64_t offset, std::uint32_t origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  // An unknown origin is refused before lseek, so the file pointer stays where it was.
  if (whence < 0) {
    errno = EINVAL;
    return kInvalidPosition;
  }
  off_t at = ::lseek(static_cast<int>(file), static_cast<off_t>(offset), whence);
  if (at < 0) return kInvalidPosition;
  // Only the low half survives: position 0x100000005 is returned as 5.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(at));
}

std::uint32_t fileSizeLow(FileHandle file) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size));
}

// Unix time counts from 1970, so the distance from 1601 is added in 100-ns units. One second after
// the 1970 epoch gives 116444736000000000 + 10000000 = 116444736010000000.
bool lastWriteTime(FileHandle file, std::uint64_t* fileTime) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) return false;
  constexpr std::int64_t kEpochAsFileTime = 116444736000000000LL;
  std::int64_t t = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10000000LL + st.st_mtim.tv_nsec / 100 +
                   kEpochAsFileTime;
  if (t < 0) t = 0;  // before 1601: FILETIME has no such value
  *fileTime = static_cast<std::uint64_t>(t);
  return true;
}

SearchHandle findFirst(const std::u16string& directory, FindData* entry) {
  DIR* dir = ::opendir(toUtf8(directory).c_str());
  if (!dir) return nullptr;
  auto* s = new Search{dir};
  if (!readEntry(s, entry)) {
    // closedir may overwrite errno, so the reason for the failure is kept across the cleanup.
    int saved = errno;
    ::closedir(dir);
    delete s;
    errno = saved;
    return nullptr;
  }
  return s;
}

bool findNext(SearchHandle search, FindData* entry) { return readEntry(static_cast<Search*>(search), entry); }

void findClose(SearchHandle search) {
  if (!search) return;
  auto* s = static_cast<Search*>(search);
  ::closedir(s->dir);
  delete s;
}

// Follows symbolic links. Any failure of stat, a denied path included, reads as Missing, and
// whatever is not a directory reads as File.
Kind kindOf(const std::u16string& path) {
  struct stat st;
  if (::stat(toUtf8(path).c_str(), &st) != 0) return Kind::Missing;
  return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::File;
}

// The process umask takes its bits away from 0777.
bool createDirectory(const std::u16string& path) { return ::mkdir(toUtf8(path).c_str(), 0777) == 0; }
bool removeDirectory(const std::u16string& path) { return ::rmdir(toUtf8(path).c_str()) == 0; }

// lstat looks at the link itself, so a symbolic link to a directory passes the check and the link
// is removed, not its target.
bool deleteFile(const std::u16string& path) {
  std::string p = toUtf8(path);
  struct stat st;
  // DeleteFileW refuses directories; unlink does too on Linux, but say so with the same intent everywhere.
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return ::unlink(p.c_str()) == 0;
}

bool moveFile(const std::u16string& from, const std::u16string& to) {
  std::string a = toUtf8(from), b = toUtf8(to);
  // MoveFileW never replaces an existing destination; rename() would.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL and ENOSYS are the answers of a file system or kernel without the no-replace flag, and
  // only they lead on to the plain rename; any other error, EEXIST included, is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  // With lstat, even a dangling link at the destination counts as existing.
  if (::lstat(b.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(a.c_str(), b.c_str()) == 0;
}

}  // namespace vanto::storage::fs_system
