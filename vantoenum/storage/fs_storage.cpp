#include "storage/fs_storage.h"

#include <algorithm>

namespace vanto::storage {

using fs_system::Disposition;
using fs_system::kGenericRead;
using fs_system::kGenericWrite;

std::uint32_t fsAccessOf(std::uint32_t mode) {
  switch (accessOf(mode)) {
    case Access::ReadWrite: return kGenericRead | kGenericWrite;
    case Access::Write: return kGenericWrite;
    case Access::Read: break;
  }
  return kGenericRead;
}

// --- IFSStorage ---------------------------------------------------------------------------------------------

IFSStorage::IFSStorage(std::u16string path, std::uint32_t access) : path_(std::move(path)), access_(access) {}
IFSStorage::~IFSStorage() = default;

std::u16string IFSStorage::elementPath(const char16_t* name) const {
  std::u16string p = path_;
  p += u'/';
  if (name) p += name;
  return p;
}

Result IFSStorage::openFileStream(const char16_t* name, std::uint32_t mode, Disposition disposition,
                                  std::unique_ptr<IBaseStream>* stream) {
  if (!stream) return kFail;
  stream->reset();
  if (!name) return kFail;
  fs_system::FileHandle file = fs_system::openFile(elementPath(name), fsAccessOf(mode), disposition);
  if (file == fs_system::kNoFile) return kFail;
  stream->reset(new IFSStream(file));
  return kOk;
}

Result IFSStorage::OpenStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) {
  return openFileStream(name, mode, Disposition::OpenExisting, stream);
}

Result IFSStorage::CreateStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) {
  return openFileStream(name, mode, Disposition::CreateAlways, stream);
}

Result IFSStorage::OpenStorage(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return kFail;
  storage->reset();
  if (!name) return kFail;
  std::u16string p = elementPath(name);
  if (fs_system::kindOf(p) != fs_system::Kind::Directory) return kFail;
  storage->reset(new IFSStorage(std::move(p), fsAccessOf(mode)));
  return kOk;
}

Result IFSStorage::CreateStorage(const char16_t* name, std::uint32_t mode,
                                 std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return kFail;
  storage->reset();
  // Checked before anything is touched: a storage opened for reading never creates.
  if (!(access_ & kGenericWrite) || !name) return kFail;
  std::u16string p = elementPath(name);
  if (!fs_system::createDirectory(p)) return kFail;
  storage->reset(new IFSStorage(std::move(p), fsAccessOf(mode)));
  return kOk;
}

// Every write has already reached the file; there is nothing to undo with.
Result IFSStorage::Commit() { return kOk; }
Result IFSStorage::Revert() { return kFail; }

Result IFSStorage::MoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                                 std::uint8_t copy) {
  auto* folder = dynamic_cast<IFSStorage*>(destination);
  if (folder && !copy) {
    if (!name || !newName) return kFail;
    return fs_system::moveFile(elementPath(name), folder->elementPath(newName)) ? kOk : kFail;
  }
  return genericMoveElementTo(name, destination, newName, copy);
}

Result IFSStorage::DestroyElement(const char16_t* name) {
  if (!name) return kFail;
  std::u16string p = elementPath(name);
  switch (fs_system::kindOf(p)) {
    case fs_system::Kind::Missing: return kFail;
    case fs_system::Kind::File: return fs_system::deleteFile(p) ? kOk : kFail;
    case fs_system::Kind::Directory: break;
  }
  std::unique_ptr<IBaseStorage> sub;
  if (failed(OpenStorage(name, kModeReadWriteShared, &sub)) || !sub) return kFail;
  {
    IFSEnumStorage listing(static_cast<IFSStorage*>(sub.get()));
    char16_t child[kEnumNameCapacity];
    std::uint8_t isStream = 0;
    std::uint64_t size = 0;
    // Deleting while listing: the search keeps its place; a child that cannot go simply stays, and the
    // directory with it.
    while (listing.Next(child, &isStream, &size) == kOk) sub->DestroyElement(child);
  }
  sub.reset();
  fs_system::removeDirectory(p);
  return kOk;
}

Result IFSStorage::EnumElements(std::unique_ptr<IBaseEnumStorages>* enumerator) {
  if (!enumerator) return kFail;
  enumerator->reset(new IFSEnumStorage(this));
  return kOk;
}

bool IFSStorage::HasLargeOffsets() { return true; }

// --- IFSStream ----------------------------------------------------------------------------------------------

IFSStream::IFSStream(fs_system::FileHandle file) : file_(file) {}
IFSStream::~IFSStream() { fs_system::closeFile(file_); }

Result IFSStream::Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) {
  std::uint32_t got = 0;
  bool ok = fs_system::readFile(file_, buffer, count, &got);
  if (bytesRead) *bytesRead = got;
  return ok ? kOk : kFail;
}

Result IFSStream::Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) {
  std::uint32_t written = 0;
  bool ok = fs_system::writeFile(file_, buffer, count, &written);
  if (bytesWritten) *bytesWritten = written;
  return ok ? kOk : kFail;
}

Result IFSStream::Seek(std::int64_t offset, std::uint32_t origin) {
  if (origin > kSeekEnd) return kFail;
  return fs_system::setFilePointer(file_, offset, origin) == fs_system::kInvalidPosition ? kFail : kOk;
}

Result IFSStream::Tell(std::uint64_t* position) {
  std::uint32_t at = fs_system::setFilePointer(file_, 0, kSeekCur);
  if (at == fs_system::kInvalidPosition) return kFail;
  if (position) *position = at;
  return kOk;
}

Result IFSStream::GetSize(std::uint64_t* size) {
  if (size) *size = fs_system::fileSizeLow(file_);
  return kOk;
}

Result IFSStream::GetTime(std::int64_t* time) {
  std::uint64_t fileTime = 0;
  if (!fs_system::lastWriteTime(file_, &fileTime)) return kFail;
  if (time) *time = unixSecondsFromFileTime(fileTime);
  return kOk;
}

// --- IFSEnumStorage -----------------------------------------------------------------------------------------

IFSEnumStorage::IFSEnumStorage(IFSStorage* storage) : storage_(storage) {}
IFSEnumStorage::~IFSEnumStorage() { fs_system::findClose(search_); }

Result IFSEnumStorage::Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) {
  if (!started_) {
    started_ = true;
    search_ = storage_ ? fs_system::findFirst(storage_->path(), &entry_) : nullptr;
    if (!search_) return kFail;
  } else {
    if (!search_ || !fs_system::findNext(search_, &entry_)) return kFail;
  }
  while (entry_.name == u"." || entry_.name == u"..") {
    if (!fs_system::findNext(search_, &entry_)) return kFail;
  }
  std::size_t n = std::min(entry_.name.size(), kEnumNameCapacity - 1);
  if (name) {
    std::copy_n(entry_.name.data(), n, name);
    name[n] = 0;
  }
  if (isStream) *isStream = entry_.isDirectory ? 0 : 1;
  if (size) *size = entry_.sizeLow;
  return kOk;
}

}  // namespace vanto::storage
