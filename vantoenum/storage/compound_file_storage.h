// The compound-file backend where the system has no structured storage: the storage, stream and enumerator
// over the project's own read-only Compound File Binary reader. The root is always open for reading only, so
// every change fails with the access error that the system gives for a root opened with mode 0x20.
#pragma once

#include <memory>

#include "storage/base_storage.h"
#include "storage/compound_file_reader.h"

namespace vanto::storage {

class CompoundFileStorage : public IBaseStorage {
 public:
  CompoundFileStorage(std::shared_ptr<cfb::CompoundFile> file, std::uint32_t entry);
  ~CompoundFileStorage() override;
  Result OpenStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) override;
  Result CreateStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) override;
  Result OpenStorage(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStorage>* storage) override;
  Result CreateStorage(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStorage>* storage) override;
  Result Commit() override;
  Result Revert() override;
  Result MoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                       std::uint8_t copy) override;
  Result DestroyElement(const char16_t* name) override;
  Result EnumElements(std::unique_ptr<IBaseEnumStorages>* enumerator) override;

 private:
  Result find(const char16_t* name, std::uint32_t mode, std::uint32_t* index) const;

  std::shared_ptr<cfb::CompoundFile> file_;
  std::uint32_t entry_;
};

class CompoundFileStream : public IBaseStream {
 public:
  CompoundFileStream(std::shared_ptr<cfb::CompoundFile> file, std::uint32_t entry, cfb::StreamChain chain);
  ~CompoundFileStream() override;
  Result Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) override;
  Result Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) override;
  Result Seek(std::int64_t offset, std::uint32_t origin) override;
  Result Tell(std::uint64_t* position) override;
  Result GetSize(std::uint64_t* size) override;
  Result GetTime(std::int64_t* time) override;

 private:
  std::shared_ptr<cfb::CompoundFile> file_;
  std::uint32_t entry_;
  cfb::StreamChain chain_;
  std::uint64_t position_ = 0;
};

class CompoundFileEnumStorage : public IBaseEnumStorages {
 public:
  CompoundFileEnumStorage(std::shared_ptr<cfb::CompoundFile> file, std::uint32_t storage);
  ~CompoundFileEnumStorage() override;
  // kFalse after the last element.
  Result Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) override;

 private:
  std::shared_ptr<cfb::CompoundFile> file_;
  std::uint32_t storage_;
  std::size_t next_ = 0;
};

}  // namespace vanto::storage
