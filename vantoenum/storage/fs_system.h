// The file-system calls the folder backend is built on: the Win32 file API on Windows, the equivalent POSIX
// calls elsewhere. Both keep the Win32 widths and failure values, so the backend above them is the same code.
// Failures leave the native code in the thread's last error (GetLastError or errno).
#pragma once

#include <cstdint>
#include <string>

namespace vanto::storage::fs_system {

// Access rights as the folder storage keeps them.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;

enum class Disposition { OpenExisting, CreateAlways };

// An open file; kNoFile when none.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// Opens a regular file (never a directory) sharing only reading with others where the system can say so.
FileHandle openFile(const std::u16string& path, std::uint32_t access, Disposition disposition);
void closeFile(FileHandle file);
bool readFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* got);
bool writeFile(FileHandle file, const void* buffer, std::uint32_t count, std::uint32_t* written);
// Moves the file pointer (origin 0 start, 1 current, 2 end) and returns the low 32 bits of the new position,
// or 0xFFFFFFFF when the move failed (a position whose low half is 0xFFFFFFFF reads the same).
std::uint32_t setFilePointer(FileHandle file, std::int64_t offset, std::uint32_t origin);
constexpr std::uint32_t kInvalidPosition = 0xFFFFFFFFu;
// Low 32 bits of the size.
std::uint32_t fileSizeLow(FileHandle file);
// Last-write time in 100-ns units since 1601-01-01 UTC.
bool lastWriteTime(FileHandle file, std::uint64_t* fileTime);

// One entry of a directory listing, the system's own "." and ".." included.
struct FindData {
  std::u16string name;
  bool isDirectory = false;
  std::uint32_t sizeLow = 0;
};
using SearchHandle = void*;
// Starts listing directory (all names); null when it cannot.
SearchHandle findFirst(const std::u16string& directory, FindData* entry);
bool findNext(SearchHandle search, FindData* entry);
void findClose(SearchHandle search);

enum class Kind { Missing, File, Directory };
Kind kindOf(const std::u16string& path);
bool createDirectory(const std::u16string& path);
bool removeDirectory(const std::u16string& path);
bool deleteFile(const std::u16string& path);
// Renames; fails when the destination exists.
bool moveFile(const std::u16string& from, const std::u16string& to);

}  // namespace vanto::storage::fs_system
