#include <windows.h>

#include <cstdio>

#include "platform/filesystem.h"
#include "platform/text.h"

namespace vanto::platform {
namespace {

std::uint64_t toUint(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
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

bool listDirectory(const std::u16string& path, const std::function<bool(const DirectoryEntry&)>& visit) {
  std::u16string pattern = path + u"\\*";
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(asWide(pattern), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    std::u16string name = fromWide(data.cFileName);
    if (name == u"." || name == u"..") continue;
    DirectoryEntry e;
    e.name = name;
    e.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.size = e.isDirectory ? 0 : ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    e.times.creation = toUint(data.ftCreationTime);
    e.times.lastAccess = toUint(data.ftLastAccessTime);
    e.times.lastWrite = toUint(data.ftLastWriteTime);
    if (!visit(e)) break;
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return true;
}

bool createDirectory(const std::u16string& path) { return CreateDirectoryW(asWide(path), nullptr) != 0; }
bool removeDirectory(const std::u16string& path) { return RemoveDirectoryW(asWide(path)) != 0; }
bool removeFile(const std::u16string& path) { return DeleteFileW(asWide(path)) != 0; }
bool renamePath(const std::u16string& from, const std::u16string& to) {
  return MoveFileExW(asWide(from), asWide(to), MOVEFILE_REPLACE_EXISTING) != 0;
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
