// Files with positioned reads and writes: the only way the database engine and the storage library reach
// file contents. Every operation reports failure through its result and leaves the native code in lastError().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace vanto::platform {

enum class FileAccess { Read, ReadWrite, Write };

// What other openers of the same file may do while this one holds it open.
enum class FileSharing {
  ShareAll,   // read, write and delete
  // Others may read but not write. On Windows the system's sharing mode; on POSIX systems an advisory lock
  // (flock) that a writer takes exclusively and a reader shared, so it keeps out only openers that ask for the
  // same protection (every File opened with DenyWrite), not other programs.
  DenyWrite,
};

enum class FileCreation {
  OpenExisting,  // fail when the file is missing
  OpenAlways,    // open, or create an empty file
  CreateAlways,  // create, or truncate an existing file to zero length
  CreateNew,     // create; fail when the file exists
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens path; on failure returns false, leaves the object closed and the cause in lastError().
  bool open(const std::u16string& path, FileAccess access, FileCreation creation,
            FileSharing sharing = FileSharing::ShareAll);
  void close();
  bool isOpen() const;

  // Reads up to size bytes at offset; *got receives the count (less than size only at the end of the file).
  bool readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const;
  // A piece of memory that a scattered read fills.
  struct ReadPiece {
    void* buffer;
    std::size_t size;
  };
  // Reads the bytes from offset on into the pieces in turn, as readAt of their total size into one buffer would;
  // *got receives the count (less than the total only at the end of the file). Where the system reads into
  // several buffers with one call, it is one call for up to kScatterPieces pieces.
  static constexpr std::size_t kScatterPieces = 256;
  bool readScattered(std::uint64_t offset, const ReadPiece* pieces, std::size_t count, std::size_t* got) const;
  // Writes exactly size bytes at offset, growing the file when needed.
  bool writeAt(std::uint64_t offset, const void* buffer, std::size_t size) const;
  bool size(std::uint64_t* result) const;
  // Sets the length: cuts the file or extends it with zero bytes.
  bool resize(std::uint64_t length) const;
  // Grows the file by size bytes written at end, its length: the bytes of buffer, or zero bytes when buffer is
  // null. One call for what would otherwise be a resize and a write, and the file system finds room for the bytes
  // now (a full disk fails here). On failure the file is cut back to end, so that a failed growth leaves the length
  // it found.
  bool extend(std::uint64_t end, const void* buffer, std::size_t size) const;
  // Forces written data to the disk.
  bool sync() const;
  // Forces written data to the disk, and of the file's metadata only what reading the data needs (its length),
  // not its times: one write to the disk less where the system distinguishes the two.
  bool syncData() const;
  // The time of the last write, in the unit of FileTimes (filesystem.h).
  bool lastWriteTime(std::uint64_t* fileTime) const;

  // writeAt, resize, extend, sync and syncData can be made to fail for tests (platform/fault_injection.h);
  // extend counts as a growth and as a write.

 private:
  friend class MappedView;
  friend class FileHold;
#ifdef _WIN32
  void* handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
  int fd_ = -1;
#endif
};

}  // namespace vanto::platform
