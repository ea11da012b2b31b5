#include <windows.h>

#include <cstdio>

#include "platform/filesystem.h"
#include "platform/text.h"

namespace vanto::platform {
namespace {

std::uint64_t toUint(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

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
  pending_ = true;
  first_ = entryOf(data);
  return true;
}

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
bool removeFile(const std::u16string& path) { return DeleteFileW(asWide(path)) != 0; }
bool renamePath(const std::u16string& from, const std::u16string& to) {
  return MoveFileExW(asWide(from), asWide(to), MOVEFILE_REPLACE_EXISTING) != 0;
}
bool movePath(const std::u16string& from, const std::u16string& to) {
  return MoveFileW(asWide(from), asWide(to)) != 0;
}

std::u16string temporaryFolder() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return u".";
  std::u16string result = fromWide(buffer, n);
  while (result.size() > 3 && (result.back() == u'\\' || result.back() == u'/')) result.pop_back();
  return result;
}

}  // namespace vanto::platform
