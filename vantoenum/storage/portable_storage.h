// The portable backend: a container held in one file of the system's own key-value database format, in the
// 32-bit or the 64-bit variant. This build reads it; every change fails as it does on a file opened read-only.
#pragma once

#include <memory>

#include "storage/base_storage.h"
#include "storage/portable_records.h"

namespace vanto::storage {

// Opens the database file at path read-only, the 32-bit variant first, then the 64-bit one. kOk or kFail
// (the system's last error then tells why).
Result openPortableStorage(const char16_t* path, std::unique_ptr<IBaseStorage>* storage);

// Writing, beside the read-only opening above (which the facade keeps using). With useLog every change waits
// in the engine's log until the root's Commit; Revert drops it. Without the log changes go straight into the
// file. Either way the root's destructor closes the file without committing.
enum class PortableVariant { Offsets32, Offsets64 };
// Makes a new container at path (which must not exist): an empty root storage, open for writing.
// blockSizeSetting: the root record's R (2048 gives blocks of 2032 bytes).
Result createPortableStorage(const char16_t* path, PortableVariant variant, std::uint32_t blockSizeSetting,
                             bool useLog, std::unique_ptr<IBaseStorage>* storage);
// Opens an existing container of either variant for reading and writing.
Result openPortableStorageForWriting(const char16_t* path, bool useLog, std::unique_ptr<IBaseStorage>* storage);

// The record-layer mode of an interface mode: bit 0x2 read and write (3), else bit 0x1 write (2), else read (1).
std::uint32_t portableModeOf(std::uint32_t mode);

class IPortableStorage : public IBaseStorage {
 public:
  // Takes one directory object, of either variant; for the root it is the RootDirectoryStream.
  explicit IPortableStorage(std::unique_ptr<portable::DirectoryStream<std::uint32_t>> directory);
  explicit IPortableStorage(std::unique_ptr<portable::DirectoryStream<std::uint64_t>> directory);
  ~IPortableStorage() override;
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

  portable::DirectoryStream<std::uint32_t>* directory32() const { return directory32_.get(); }
  portable::DirectoryStream<std::uint64_t>* directory64() const { return directory64_.get(); }

 private:
  template <class T>
  Result openStream(portable::DirectoryStream<T>* d, const char16_t* name, std::uint32_t mode,
                    std::unique_ptr<IBaseStream>* stream);
  template <class T>
  Result openStorage(portable::DirectoryStream<T>* d, const char16_t* name, std::uint32_t mode,
                     std::unique_ptr<IBaseStorage>* storage);
  template <class T>
  Result createStream(portable::DirectoryStream<T>* d, const char16_t* name, std::uint32_t mode,
                      std::unique_ptr<IBaseStream>* stream);
  template <class T>
  Result createStorage(portable::DirectoryStream<T>* d, const char16_t* name, std::uint32_t mode,
                       std::unique_ptr<IBaseStorage>* storage);
  template <class T>
  Result moveTo(portable::DirectoryStream<T>* d, const char16_t* name, IPortableStorage* destination,
                const char16_t* newName, bool copy);
  // The root directory when this is a root storage, else null.
  portable::RootDirectoryStream<std::uint32_t>* root32() const;
  portable::RootDirectoryStream<std::uint64_t>* root64() const;
  std::int32_t find(const char16_t* name) const;

  std::unique_ptr<portable::DirectoryStream<std::uint32_t>> directory32_;
  std::unique_ptr<portable::DirectoryStream<std::uint64_t>> directory64_;
};

class IPortableStream : public IBaseStream {
 public:
  explicit IPortableStream(std::unique_ptr<portable::DataStream<std::uint32_t>> stream);
  explicit IPortableStream(std::unique_ptr<portable::DataStream<std::uint64_t>> stream);
  ~IPortableStream() override;
  Result Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) override;
  Result Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) override;
  // Origin 2 is not supported; a stream opened for reading cannot move past its end.
  Result Seek(std::int64_t offset, std::uint32_t origin) override;
  Result Tell(std::uint64_t* position) override;
  Result GetSize(std::uint64_t* size) override;
  // The creation time of the element.
  Result GetTime(std::int64_t* time) override;

  portable::DataStream<std::uint32_t>* stream32() const { return stream32_.get(); }
  portable::DataStream<std::uint64_t>* stream64() const { return stream64_.get(); }

 private:
  template <class T>
  Result seek(portable::DataStream<T>& s, std::int64_t offset, std::uint32_t origin);

  std::unique_ptr<portable::DataStream<std::uint32_t>> stream32_;
  std::unique_ptr<portable::DataStream<std::uint64_t>> stream64_;
};

class IPortableEnumStorage : public IBaseEnumStorages {
 public:
  // Lists the entries that exist now; the storage must outlive the enumerator.
  explicit IPortableEnumStorage(portable::DirectoryStream<std::uint32_t>* directory);
  explicit IPortableEnumStorage(portable::DirectoryStream<std::uint64_t>* directory);
  ~IPortableEnumStorage() override;
  // Sizes are reported as 0; kFalse after the last entry.
  Result Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) override;

 private:
  template <class T>
  Result next(portable::DirectoryStream<T>& d, char16_t* name, std::uint8_t* isStream, std::uint64_t* size);

  portable::DirectoryStream<std::uint32_t>* directory32_ = nullptr;
  portable::DirectoryStream<std::uint64_t>* directory64_ = nullptr;
  std::uint32_t next_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace vanto::storage
