// The folder backend: a storage is a directory, a stream is a file in it.
//
// The element path of N in a storage with path P is P + "/" + N, whatever separators P holds. Positions and
// sizes are reported in 32 bits (Tell, GetSize, Next), so streams behave correctly below 4 GiB.
#pragma once

#include <string>

#include "storage/base_storage.h"
#include "storage/fs_system.h"

namespace vanto::storage {

// Access rights from a mode: bit 0x2 read and write, else bit 0x1 write, else read.
std::uint32_t fsAccessOf(std::uint32_t mode);

class IFSStorage : public IBaseStorage {
 public:
  // path is kept exactly as given; access is a combination of fs_system::kGenericRead and kGenericWrite.
  IFSStorage(std::u16string path, std::uint32_t access);
  ~IFSStorage() override;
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
  bool HasLargeOffsets() override;

  const std::u16string& path() const { return path_; }
  std::uint32_t access() const { return access_; }
  std::u16string elementPath(const char16_t* name) const;

 private:
  Result openFileStream(const char16_t* name, std::uint32_t mode, fs_system::Disposition disposition,
                        std::unique_ptr<IBaseStream>* stream);

  std::u16string path_;
  std::uint32_t access_;
};

class IFSStream : public IBaseStream {
 public:
  explicit IFSStream(fs_system::FileHandle file);
  ~IFSStream() override;
  Result Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) override;
  Result Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) override;
  Result Seek(std::int64_t offset, std::uint32_t origin) override;
  Result Tell(std::uint64_t* position) override;
  Result GetSize(std::uint64_t* size) override;
  Result GetTime(std::int64_t* time) override;

 private:
  fs_system::FileHandle file_;
};

class IFSEnumStorage : public IBaseEnumStorages {
 public:
  // storage is not owned and must outlive the enumerator.
  explicit IFSEnumStorage(IFSStorage* storage);
  ~IFSEnumStorage() override;
  // The end of the listing is reported as kFail, as is a listing that cannot start.
  Result Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) override;

 private:
  IFSStorage* storage_;
  bool started_ = false;
  fs_system::SearchHandle search_ = nullptr;
  fs_system::FindData entry_;
};

}  // namespace vanto::storage
