// The abstract storage, stream and enumerator of the storage library.
//
// Slot order is fixed: the virtual functions are declared in the order of the interface tables, destructor
// first. Objects have exactly one owner and no reference count. A stream, enumerator or sub-storage must be
// destroyed before the storage it came from. No operation throws; out-pointers are left null on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "storage/storage_result.h"

namespace vanto::storage {

class IBaseStream;
class IBaseStorage;
class IBaseEnumStorages;

class IBaseStream {
 public:
  virtual ~IBaseStream();
  // Reading at the end succeeds with 0 bytes. *bytesRead is always set.
  virtual Result Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) = 0;
  virtual Result Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) = 0;
  // origin: kSeekSet, kSeekCur or kSeekEnd; anything else is a caller error.
  virtual Result Seek(std::int64_t offset, std::uint32_t origin) = 0;
  virtual Result Tell(std::uint64_t* position) = 0;
  // Default: the generic stream copy (64 KiB chunks, at most count bytes).
  virtual Result CopyTo(IBaseStream* destination, std::uint64_t count);
  virtual Result GetSize(std::uint64_t* size) = 0;
  // Seconds since 1970-01-01 00:00:00 UTC; which time it is depends on the backend.
  virtual Result GetTime(std::int64_t* time) = 0;
};

class IBaseStorage {
 public:
  virtual ~IBaseStorage();
  virtual Result OpenStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) = 0;
  virtual Result CreateStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) = 0;
  virtual Result OpenStorage(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStorage>* storage) = 0;
  virtual Result CreateStorage(const char16_t* name, std::uint32_t mode,
                               std::unique_ptr<IBaseStorage>* storage) = 0;
  virtual Result Commit() = 0;
  virtual Result Revert() = 0;
  // copy non-zero: copy; zero: move. Default: the generic move.
  virtual Result MoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                               std::uint8_t copy);
  // Copies every element into destination. Default: the generic copy.
  virtual Result CopyTo(IBaseStorage* destination);
  virtual Result DestroyElement(const char16_t* name) = 0;
  virtual Result EnumElements(std::unique_ptr<IBaseEnumStorages>* enumerator) = 0;
  virtual bool HasLargeOffsets();

 protected:
  // The generic implementations, for overrides that fall back to them for destinations of another backend.
  Result genericMoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                              std::uint8_t copy);
  Result genericCopyTo(IBaseStorage* destination);
};

class IBaseEnumStorages {
 public:
  virtual ~IBaseEnumStorages();
  // name: room for kEnumNameCapacity units. Returns kOk for one element delivered; any other value means no
  // more elements or a failure. isStream: 1 for a stream, 0 for a storage.
  virtual Result Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) = 0;
};

// The generic stream copy, for overrides that fall back to it.
Result genericStreamCopy(IBaseStream* source, IBaseStream* destination, std::uint64_t count);

}  // namespace vanto::storage
