// The storage facade: the only part of the storage library that other components call. It opens a container
// by path (compound file, folder tree or portable database file), reads its streams, keeps the library's
// last error and turns a failed open into an error text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/base_storage.h"

namespace vanto::storage {

// Opens a container, choosing the backend by what the path names. null on failure, with lastError() set
// (except for a path of 260 or more units, which fails at once).
std::unique_ptr<IBaseStorage> openStorageByKind(const char16_t* path);

namespace LibStorage {

class File;

// One open storage; owns it.
class Folder {
 public:
  explicit Folder(std::unique_ptr<IBaseStorage> storage);
  virtual ~Folder();
  // The stream of that name opened for reading (mode "r"); null when it cannot be opened.
  virtual std::unique_ptr<File> openFile(const char16_t* name);
  // The sub-storage of that name opened for reading; null for names of 256 or more units (lastError() left
  // alone) and when it cannot be opened (lastError() set).
  virtual std::unique_ptr<Folder> openFolder(const char16_t* name);
  // Destroys the object. Every Folder this facade hands out is owned by a unique_ptr, so release() is only for
  // one that has been taken out of it (folder.release()->release()); on a still-owned object it frees twice.
  virtual void release();

  IBaseStorage* storage() const { return storage_.get(); }

 private:
  std::unique_ptr<IBaseStorage> storage_;
};

}  // namespace LibStorage

// The record behind a LibStorage::File.
struct StreamFile {
  static constexpr int kBinary = 1, kText = 2, kUtf16Text = 4;
  static constexpr std::int32_t kBufferSize = 4096;

  std::unique_ptr<IBaseStream> stream;
  IBaseStorage* parent = nullptr;  // recorded, never used
  unsigned char buffer[kBufferSize] = {};
  std::int32_t filled = 0;
  std::int32_t position = 0;  // -1 once the end of the stream has been reached
  std::int32_t flags = 0;
};

// Opens a stream of storage as the letters of mode say: w write, r read, b binary, t text, u UTF-16 text.
std::unique_ptr<StreamFile> openStreamFile(IBaseStorage* storage, const char16_t* name, const char* mode);

namespace LibStorage {

// One open stream; owns it.
class File {
 public:
  explicit File(std::unique_ptr<StreamFile> record);
  virtual ~File();
  // Destroys the object; as Folder::release, only for a File no unique_ptr owns any more.
  virtual void release();
  // Reads straight from the stream (the line buffer is not used). count must stay below 2^31.
  virtual std::uint64_t read(void* buffer, std::uint64_t count);
  // One line as UTF-16 into buffer (room for count units with the NUL), carriage returns dropped and the line
  // feed kept; null at the end.
  virtual char16_t* readLine(char16_t* buffer, std::uint64_t count);

  StreamFile* record() const { return record_.get(); }

 private:
  std::unique_ptr<StreamFile> record_;
};

// Opens the container at path. On failure: null, and the text for lastError() in message (capacity units).
std::unique_ptr<Folder> openStorage(const char16_t* path, std::uint64_t* capacity, char16_t* message);

// The calling thread's last error of the library: an HRESULT, or the system's code when a backend failed with
// E_FAIL. Never reset; a failure on another thread does not change it.
std::uint32_t lastError();
// Sets lastError from a failing result (E_FAIL -> the system's last error code).
void setLastErrorFrom(Result result);

}  // namespace LibStorage

// The text of an error code, with path offered for a "%1" in it; code 0 takes the system's last error, and
// without one the text is "Unknown Error". Line breaks at the end are removed; the text is cut to capacity.
void formatErrorText(std::uint64_t capacity, char16_t* message, std::uint32_t code, const char16_t* path);

}  // namespace vanto::storage
