// The compound-file backend. On Windows each operation maps onto one call of the system's structured storage
// (IStorage, IStream, IEnumSTATSTG) and passes the system's result back. Elsewhere the same two entry points
// open the read-only Compound File Binary reader behind the classes of compound_file_storage.h.
#pragma once

#include <memory>
#include <string>

#include "storage/base_storage.h"

#ifdef _WIN32
#include <objidl.h>
#endif

namespace vanto::storage {

// True when the file at path is a compound file (StgIsStorageFile answers S_OK; elsewhere: its signature).
bool isCompoundFile(const std::u16string& path);
// Opens the compound file at path read-only (mode 0x20) as a root storage; the system's result on failure.
Result openCompoundFile(const std::u16string& path, std::unique_ptr<IBaseStorage>* storage);

#ifdef _WIN32

// Makes a new compound file at path (which must not exist), open for reading and writing; the system's result.
Result createCompoundFile(const std::u16string& path, std::unique_ptr<IBaseStorage>* storage);

class IMswinStorage : public IBaseStorage {
 public:
  // Takes over the caller's reference.
  explicit IMswinStorage(IStorage* storage);
  ~IMswinStorage() override;
  Result OpenStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) override;
  Result CreateStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) override;
  Result OpenStorage(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStorage>* storage) override;
  Result CreateStorage(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStorage>* storage) override;
  Result Commit() override;
  Result Revert() override;
  Result MoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                       std::uint8_t copy) override;
  Result CopyTo(IBaseStorage* destination) override;
  Result DestroyElement(const char16_t* name) override;
  Result EnumElements(std::unique_ptr<IBaseEnumStorages>* enumerator) override;

  IStorage* system() const { return storage_; }

 private:
  IStorage* storage_;
};

class IMswinStream : public IBaseStream {
 public:
  explicit IMswinStream(IStream* stream);
  ~IMswinStream() override;
  Result Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) override;
  Result Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) override;
  Result Seek(std::int64_t offset, std::uint32_t origin) override;
  Result Tell(std::uint64_t* position) override;
  Result CopyTo(IBaseStream* destination, std::uint64_t count) override;
  Result GetSize(std::uint64_t* size) override;
  Result GetTime(std::int64_t* time) override;

 private:
  IStream* stream_;
};

class IMswinEnumStorage : public IBaseEnumStorages {
 public:
  // storage is not referenced; it must outlive the enumerator.
  explicit IMswinEnumStorage(IStorage* storage);
  ~IMswinEnumStorage() override;
  Result Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) override;

 private:
  friend class IMswinStorage;
  IStorage* storage_;
  IEnumSTATSTG* enumerator_ = nullptr;
  IMalloc* allocator_ = nullptr;
};

#endif

}  // namespace vanto::storage
