/*
 * Implements the folder backend's file calls as thin wrappers over the Win32 API. A FileHandle is
 * a HANDLE stored as an integer, while a search handle is passed through as a pointer, with null
 * in place of INVALID_HANDLE_VALUE. A listing goes from findFirst, which already yields an entry,
 * through findNext to findClose. Results and failure values pass up almost unchanged, and the
 * reason for a failure stays in GetLastError.
 */
#include <windows.h>

#include "platform/text.h"
#include "storage/fs_system.h"

namespace vanto::storage::fs_system {
namespace {

using platform::asWide;

HANDLE asHandle(FileHandle f) { return reinterpret_cast<HANDLE>(f); }

void fill(const WIN32_FIND_DATAW& data, FindData* entry) {
  entry->name = platform::fromWide(data.cFileName);
  entry->isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry->sizeLow = data.nFileSizeLow;
}

}  // namespace

// The storage's access bits have the values of GENERIC_READ and GENERIC_WRITE, so they pass
// straight through. While the handle is open, others can open the file for reading only.
FileHandle openFile(const std::u16string& path, std::uint32_t access, Disposition disposition) {
  HANDLE h = CreateFileW(asWide(path), access, FILE_SHARE_READ, nullptr,
                         disposition == Disposition::CreateAlways ? CREATE_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

void closeFile(FileHandle file) {
  if (file != kNoFile) CloseHandle(asHandle(file));
}

// At the end of the file ReadFile succeeds with 0 bytes, so the end shows as true with got 0, not
// as a failure.
bool readFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* got) {
  DWORD n = 0;
  BOOL ok = ReadFile(asHandle(file), buffer, count, &n, nullptr);
  *got = n;
  return ok != FALSE;
}

bool writeFile(FileHandle file, const void* buffer, std::uint32_t count, std::uint32_t* written) {
  DWORD n = 0;
  BOOL ok = WriteFile(asHandle(file), buffer, count, &n, nullptr);
  *written = n;
  return ok != FALSE;
}

std::uint32_t setFilePointer(FileHandle file, std::int64_t offset, std::uint32_t origin) {
  // The 64-bit offset travels as two halves: -1 becomes high -1 and low 0xFFFFFFFF. A non-null
  // high makes the system join them; with null, the low half alone would be taken as a signed
  // 32-bit distance. The new position's high half comes back in high and is dropped.
  LONG high = static_cast<LONG>(static_cast<std::uint64_t>(offset) >> 32);
  return SetFilePointer(asHandle(file), static_cast<LONG>(static_cast<std::uint32_t>(offset)), &high, origin);
}

std::uint32_t fileSizeLow(FileHandle file) { return GetFileSize(asHandle(file), nullptr); }

bool lastWriteTime(FileHandle file, std::uint64_t* fileTime) {
  FILETIME t;
  if (!GetFileTime(asHandle(file), nullptr, nullptr, &t)) return false;
  *fileTime = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return true;
}

SearchHandle findFirst(const std::u16string& directory, FindData* entry) {
  WIN32_FIND_DATAW data;
  // The pattern "*.*" matches every name, those without a dot included.
  HANDLE h = FindFirstFileW(asWide(directory + u"/*.*"), &data);
  // Callers test for null, but the system reports failure as INVALID_HANDLE_VALUE, which is not
  // null.
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  fill(data, entry);
  return h;
}

bool findNext(SearchHandle search, FindData* entry) {
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(static_cast<HANDLE>(search), &data)) return false;
  fill(data, entry);
  return true;
}

void findClose(SearchHandle search) {
  if (search) FindClose(static_cast<HANDLE>(search));
}

// Any failure to read the attributes, not just an absent path, reads as Missing.
Kind kindOf(const std::u16string& path) {
  DWORD a = GetFileAttributesW(asWide(path));
  if (a == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Directory : Kind::File;
}

bool createDirectory(const std::u16string& path) { return CreateDirectoryW(asWide(path), nullptr) != FALSE; }
bool removeDirectory(const std::u16string& path) { return RemoveDirectoryW(asWide(path)) != FALSE; }
bool deleteFile(const std::u16string& path) { return DeleteFileW(asWide(path)) != FALSE; }
// MoveFileW fails when the destination exists, which is the no-replace rule the header sets.
bool moveFile(const std::u16string& from, const std::u16string& to) {
  return MoveFileW(asWide(from), asWide(to)) != FALSE;
}

}  // namespace vanto::storage::fs_system
