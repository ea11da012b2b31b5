// Result codes and open modes shared by every storage backend.
//
// Results follow the HRESULT convention: 32 bits, negative means failure. The compound-file backend passes
// other codes of the system's structured storage through unchanged, so callers test the sign, not the value.
#pragma once

#include <cstdint>

namespace vanto::storage {

using Result = std::int32_t;

constexpr Result kOk = 0;
constexpr Result kFalse = 1;  // success, nothing more (end of an enumeration)
constexpr Result kFail = static_cast<Result>(0x80004005u);
constexpr Result kFileNotFound = static_cast<Result>(0x80030002u);
constexpr Result kFileAlreadyExists = static_cast<Result>(0x80030050u);
// Codes of the system's structured storage that the portable compound-file reader reports the way ole32 does.
constexpr Result kInvalidFunction = static_cast<Result>(0x80030001u);
constexpr Result kAccessDenied = static_cast<Result>(0x80030005u);
constexpr Result kInvalidPointer = static_cast<Result>(0x80030009u);
constexpr Result kInvalidName = static_cast<Result>(0x800300FCu);
constexpr Result kInvalidFlag = static_cast<Result>(0x800300FFu);
constexpr Result kFileCorrupt = static_cast<Result>(0x80030109u);  // the file is not a valid compound file

inline bool failed(Result r) { return r < 0; }
inline bool succeeded(Result r) { return r >= 0; }

// Open modes in the encoding of the system's structured storage (STGM flags). Only these are used here.
constexpr std::uint32_t kModeRead = 0x10;                 // read, share-exclusive
constexpr std::uint32_t kModeWrite = 0x11;                // write, share-exclusive
constexpr std::uint32_t kModeReadWrite = 0x12;            // read/write, share-exclusive
constexpr std::uint32_t kModeCreateReadWrite = 0x1012;    // create, read/write, share-exclusive
constexpr std::uint32_t kModeReadWriteShared = 0x2;       // read/write
constexpr std::uint32_t kModeReadDenyWrite = 0x20;        // read, deny-write sharing (compound-file root)

// What the folder and portable backends take from a mode: bit 0x2 first, then bit 0x1, otherwise read.
enum class Access { Read, Write, ReadWrite };
inline Access accessOf(std::uint32_t mode) {
  if (mode & 0x2) return Access::ReadWrite;
  if (mode & 0x1) return Access::Write;
  return Access::Read;
}

// Stream seek origins.
constexpr std::uint32_t kSeekSet = 0;
constexpr std::uint32_t kSeekCur = 1;
constexpr std::uint32_t kSeekEnd = 2;

// Room in the name buffer of IBaseEnumStorages::Next, in UTF-16 units including the NUL.
constexpr std::size_t kEnumNameCapacity = 260;

// Seconds since 1970-01-01 UTC from a count of 100-ns intervals since 1601-01-01 UTC, truncated toward zero.
inline std::int64_t unixSecondsFromFileTime(std::uint64_t fileTime) {
  constexpr std::int64_t kEpochAsFileTime = 116444736000000000LL;
  return (static_cast<std::int64_t>(fileTime) - kEpochAsFileTime) / 10000000LL;
}

}  // namespace vanto::storage
