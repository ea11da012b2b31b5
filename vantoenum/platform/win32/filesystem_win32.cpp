#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/filesystem.h"
#include "platform/power_loss_trace.h"
#include "platform/text.h"

namespace vanto::platform {
namespace {

std::uint64_t toUint(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// A folder gets size 0 whatever the system reports. For a file the high half counts units of 4
// GiB, so high 1 and low 5 give 4294967301.
DirectoryEntry entryOf(const WIN32_FIND_DATAW& data) {
  DirectoryEntry e;
  e.name = fromWide(data.cFileName);
  e.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  e.size = e.isDirectory ? 0 : ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  e.times.creation = toUint(data.ftCreationTime);
  e.times.lastAccess = toUint(data.ftLastAccessTime);
  e.times.lastWrite = toUint(data.ftLastWriteTime);
  return e;
}

}  // namespace

// The runtime library's stream open, with its sharing rules: what every existence test of the system uses.
bool canOpenForReading(const std::u16string& path) {
  FILE* file = _wfopen(asWide(path), L"r");
  if (!file) return false;
  std::fclose(file);
  return true;
}

bool isDirectory(const std::u16string& path) {
  DWORD a = GetFileAttributesW(asWide(path));
  // INVALID_FILE_ATTRIBUTES has all its bits set, the folder bit included, so without the first
  // test a missing path would pass for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool pathExists(const std::u16string& path) { return GetFileAttributesW(asWide(path)) != INVALID_FILE_ATTRIBUTES; }

bool fileTimes(const std::u16string& path, FileTimes* times) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(asWide(path), GetFileExInfoStandard, &data)) return false;
  times->creation = toUint(data.ftCreationTime);
  times->lastAccess = toUint(data.ftLastAccessTime);
  times->lastWrite = toUint(data.ftLastWriteTime);
  return true;
}

DirectorySearch::~DirectorySearch() { close(); }

bool DirectorySearch::open(const std::u16string& folder) {
  close();
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(asWide(folder + u"\\*"), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  // FindFirstFileW has already fetched an entry; it is kept for the first call of next, which
  // would otherwise miss it.
  pending_ = true;
  first_ = entryOf(data);
  return true;
}

// Skips the entries . and .. wherever they appear. After the last entry it returns false with
// ERROR_NO_MORE_FILES as the last error, which tells a finished listing from a failed one.
bool DirectorySearch::next(DirectoryEntry* entry) {
  if (!handle_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  for (;;) {
    if (pending_) {
      pending_ = false;
      *entry = std::move(first_);
    } else {
      WIN32_FIND_DATAW data;
      if (!FindNextFileW(static_cast<HANDLE>(handle_), &data)) return false;
      *entry = entryOf(data);
    }
    if (entry->name != u"." && entry->name != u"..") return true;
  }
}

void DirectorySearch::close() {
  if (handle_) FindClose(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  pending_ = false;
}

bool createDirectory(const std::u16string& path) { return CreateDirectoryW(asWide(path), nullptr) != 0; }
bool removeDirectory(const std::u16string& path) { return RemoveDirectoryW(asWide(path)) != 0; }
bool removeFile(const std::u16string& path) {
  faults::beforeChange(faults::Point::Remove, nullptr);
  if (!DeleteFileW(asWide(path))) return false;
  powerloss::removed(path);
  return true;
}
bool renamePath(const std::u16string& from, const std::u16string& to) {
  if (!MoveFileExW(asWide(from), asWide(to), MOVEFILE_REPLACE_EXISTING)) return false;
  powerloss::renamed(from, to, false);
  return true;
}
bool movePath(const std::u16string& from, const std::u16string& to) {
  if (!MoveFileW(asWide(from), asWide(to))) return false;
  powerloss::renamed(from, to, false);
  return true;
}

std::u16string temporaryFolder() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  // When the buffer is too small, GetTempPathW returns the size it needs, which is above MAX_PATH
  // + 1, and there is no path to use.
  if (n == 0 || n > MAX_PATH + 1) return u".";
  std::u16string result = fromWide(buffer, n);
  while (result.size() > 3 && (result.back() == u'\\' || result.back() == u'/')) result.pop_back();
  return result;
}

}  // namespace vanto::platform

namespace vanto::platform {

bool setLastWriteTime(const std::u16string& path, std::uint64_t lastWrite) {
  HANDLE h = CreateFileW(asWide(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(lastWrite);
  t.dwHighDateTime = static_cast<DWORD>(lastWrite >> 32);
  const bool ok = SetFileTime(h, nullptr, nullptr, &t) != 0;
  CloseHandle(h);
  return ok;
}

// Also true when the attribute was not set to begin with; the file's other attributes are kept.
bool clearReadOnly(const std::u16string& path) {
  const DWORD a = GetFileAttributesW(asWide(path));
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  if ((a & FILE_ATTRIBUTE_READONLY) == 0) return true;
  return SetFileAttributesW(asWide(path), a & ~DWORD(FILE_ATTRIBUTE_READONLY)) != 0;
}

bool replaceFile(const std::u16string& from, const std::u16string& to) {
  if (faults::shouldFail(faults::Point::Rename)) return false;
  faults::beforeChange(faults::Point::Rename, nullptr);
  // Write-through: the call returns once the new name is on disk.
  if (MoveFileExW(asWide(from), asWide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    powerloss::renamed(from, to, true);
    return true;
  }
  if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
  // Another volume: copy next to the target, force the copy to disk, then one replacing rename on its volume.
  for (unsigned n = 0; n < 100; ++n) {
    const std::u16string copy = to + u".new" + std::u16string(1, static_cast<char16_t>(u'0' + n / 10)) +
                                std::u16string(1, static_cast<char16_t>(u'0' + n % 10));
    if (!CopyFileW(asWide(from), asWide(copy), TRUE)) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    HANDLE h = CreateFileW(asWide(copy), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    ok = ok && !faults::shouldFail(faults::Point::Rename) &&
         MoveFileExW(asWide(copy), asWide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
      const DWORD saved = GetLastError();
      DeleteFileW(asWide(copy));
      SetLastError(saved);
      return false;
    }
    DeleteFileW(asWide(from));
    return true;
  }
  return false;
}

bool appendTextFile(const std::u16string& path, const std::string& text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Expects bare newlines and writes each as CR LF: the three characters of a, newline, b become
    // four bytes.
    if (c == '\n') lines += '\r';
    lines += c;
  }
  // With FILE_APPEND_DATA as the only write right, data lands at the file's current end, even when
  // another process has appended since the open.
  HANDLE h = CreateFileW(asWide(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < lines.size()) {
    DWORD n = 0;
    // A write of zero bytes counts as failure, since the loop would otherwise not end.
    ok = WriteFile(h, lines.data() + done, static_cast<DWORD>(lines.size() - done), &n, nullptr) != 0 && n != 0;
    done += n;
  }
  CloseHandle(h);
  return ok;
}

}  // namespace vanto::platform
