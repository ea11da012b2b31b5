// The folder backend: a storage is a directory, a stream is a file in it.
//
// The element path of N in a storage with path P is P + "/" + N, whatever separators P holds. Positions and
// sizes are reported in 32 bits (Tell, GetSize, Next), so streams behave correctly below 4 GiB.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "storage/base_storage.h"

namespace vanto::storage {

// Access rights as a folder storage keeps them: the system's generic read and write rights.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;

// Access rights from a mode: bit 0x2 read and write, else bit 0x1 write, else read.
std::uint32_t fsAccessOf(std::uint32_t mode);

class IFSStorage : public IBaseStorage {
 public:
  // path is kept exactly as given; access is a combination of kGenericRead and kGenericWrite.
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
  Result openFileStream(const char16_t* name, std::uint32_t mode, platform::FileCreation creation,
                        std::unique_ptr<IBaseStream>* stream);

  std::u16string path_;
  std::uint32_t access_;
};

// The stream keeps its own file pointer over positioned reads and writes, with the widths of the system's
// file pointer: a position is a signed 64-bit value, reported in its low 32 bits.
class IFSStream : public IBaseStream {
 public:
  explicit IFSStream(platform::File file);
  ~IFSStream() override;
  Result Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) override;
  Result Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) override;
  Result Seek(std::int64_t offset, std::uint32_t origin) override;
  Result Tell(std::uint64_t* position) override;
  Result GetSize(std::uint64_t* size) override;
  Result GetTime(std::int64_t* time) override;

 private:
  // Moves the pointer as the system's SetFilePointer does and gives its answer: the low 32 bits of the new
  // position, or kInvalidPosition when the move fails (or when the position's low half reads the same).
  std::uint32_t movePointer(std::int64_t offset, std::uint32_t origin);
  static constexpr std::uint32_t kInvalidPosition = 0xFFFFFFFFu;

  platform::File file_;
  std::uint64_t position_ = 0;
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
  platform::DirectorySearch search_;
};

}  // namespace vanto::storage
