// Names in the file system: existence, kinds, listings, creation and removal, times, temporary folders.
// Paths are UTF-16; on POSIX systems they are converted to UTF-8, and the backslash is not a separator there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.h"

namespace vanto::platform {

// The platform's path separator, as a UTF-16 unit.
#ifdef _WIN32
constexpr char16_t kPathSeparator = u'\\';
#else
constexpr char16_t kPathSeparator = u'/';
#endif

// Times in the Windows FILETIME unit: 100-nanosecond intervals since 1601-01-01 UTC.
struct FileTimes {
  std::uint64_t creation = 0;
  std::uint64_t lastAccess = 0;
  std::uint64_t lastWrite = 0;
};

struct DirectoryEntry {
  std::u16string name;
  bool isDirectory = false;
  std::uint64_t size = 0;
  FileTimes times;
};

// True when the path can be opened for reading as a file (opened and closed at once).
bool canOpenForReading(const std::u16string& path);
bool isDirectory(const std::u16string& path);
bool pathExists(const std::u16string& path);
bool fileTimes(const std::u16string& path, FileTimes* times);

// Calls visit for each entry of a folder except "." and "..", in the order the system lists them; visit
// returns false to stop early. Returns false when the folder cannot be listed.
bool listDirectory(const std::u16string& path, const std::function<bool(const DirectoryEntry&)>& visit);

// A listing of one folder that is read one entry at a time, for callers that change the folder while they
// list it (an entry removed meanwhile may or may not still come). "." and ".." never come.
class DirectorySearch {
 public:
  DirectorySearch() = default;
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Starts listing folder; false, with the cause in lastError(), when it cannot be listed.
  bool open(const std::u16string& folder);
  bool isOpen() const { return handle_ != nullptr; }
  // The next entry; false at the end of the listing or when the system fails (lastError() set either way).
  bool next(DirectoryEntry* entry);
  void close();

 private:
  void* handle_ = nullptr;
#ifdef _WIN32
  // Windows hands out the first entry with the start of the search; it waits here for the first next().
  bool pending_ = false;
  DirectoryEntry first_;
#endif
};

bool createDirectory(const std::u16string& path);
bool removeDirectory(const std::u16string& path);  // an empty folder
bool removeFile(const std::u16string& path);
// Renames a file or folder, replacing an existing file at to.
bool renamePath(const std::u16string& from, const std::u16string& to);
// Renames a file or folder; fails (errorFileExists() or the system's like code) when to exists.
bool movePath(const std::u16string& from, const std::u16string& to);

// The system's folder for temporary files, without a trailing separator.
std::u16string temporaryFolder();

// Sets a file's last-write time (FileTimes units).
bool setLastWriteTime(const std::u16string& path, std::uint64_t lastWrite);
// Clears the read-only attribute of a file where the system has one (Windows); true elsewhere.
bool clearReadOnly(const std::u16string& path);

// Puts the complete file at from in the place of the file at to, so that at every instant to holds either its
// old complete contents or the new ones, and the outcome is on disk when the call returns. from must be on disk
// already. On one volume this is one replacing rename (and natively a sync of the folder); across volumes from
// is first copied next to to and forced to disk, then renamed over it, and from is deleted. On failure to is
// unchanged and from is left where it was. A test seam can make it fail (platform/fault_injection.h).
bool replaceFile(const std::u16string& from, const std::u16string& to);

// Appends text to the file at path (created when missing), in text mode: every "\n" is written as the
// platform's line end.
bool appendTextFile(const std::u16string& path, const std::string& text);

}  // namespace vanto::platform
