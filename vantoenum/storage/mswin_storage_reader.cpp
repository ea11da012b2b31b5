// The compound-file backend on systems without the system's structured storage: the read-only reader behind
// the backend's classes. The root is always open for reading only, so every change fails with the access
// error, as it does on a root that the system opened with mode 0x20.
#include <algorithm>

#include "platform/error.h"
#include "storage/compound_file_check.h"
#include "storage/mswin_storage.h"

namespace vanto::storage {
namespace {

std::size_t nameLength(const char16_t* name) {
  std::size_t n = 0;
  while (name[n]) ++n;
  return n;
}

// Sub-elements of a compound file are opened share-exclusive, and with no more access than the read-only root
// has; the system refuses either with the invalid-flag result.
Result checkOpenMode(std::uint32_t mode) {
  if ((mode & 0x70) != 0x10) return kInvalidFlag;
  if (mode & 0x3) return kInvalidFlag;
  return kOk;
}

}  // namespace

bool isCompoundFile(const std::u16string& path) {
  cfb::FileSource source;
  return source.open(path) && cfb::hasSignature(source);
}

Result openCompoundFile(const std::u16string& path, std::unique_ptr<IBaseStorage>* storage) {
  storage->reset();
  // The same whole-file check as on Windows, so that both systems refuse the same damaged files at open.
  std::shared_ptr<cfb::CompoundFile> file;
  Result r = cfb::openCheckedCompoundFile(path, &file);
  if (failed(r)) return r;
  storage->reset(new IMswinStorage(std::move(file), cfb::CompoundFile::kRoot));
  return kOk;
}

// --- IMswinStorage ------------------------------------------------------------------------------------------

IMswinStorage::IMswinStorage(std::shared_ptr<cfb::CompoundFile> file, std::uint32_t entry)
    : file_(std::move(file)), entry_(entry) {}
IMswinStorage::~IMswinStorage() = default;

Result IMswinStorage::find(const char16_t* name, std::uint32_t mode, std::uint32_t* index) const {
  if (!file_) return kFail;
  if (!name) return kInvalidPointer;
  std::size_t n = nameLength(name);
  Result r = checkOpenMode(mode);
  if (failed(r)) return r;
  // A name longer than the format allows is simply not there.
  if (n >= 32 || !file_->findChild(entry_, std::u16string_view(name, n), index)) return kFileNotFound;
  return kOk;
}

Result IMswinStorage::OpenStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) {
  if (!stream) return kInvalidPointer;
  stream->reset();
  std::uint32_t index = 0;
  Result r = find(name, mode, &index);
  if (failed(r)) return r;
  if (file_->entry(index).type != cfb::EntryType::Stream) return kFileNotFound;
  cfb::StreamChain chain;
  r = file_->streamChain(index, &chain);
  if (failed(r)) return r;
  stream->reset(new IMswinStream(file_, index, std::move(chain)));
  return kOk;
}

Result IMswinStorage::CreateStream(const char16_t*, std::uint32_t, std::unique_ptr<IBaseStream>* stream) {
  if (stream) stream->reset();
  return kAccessDenied;
}

Result IMswinStorage::OpenStorage(const char16_t* name, std::uint32_t mode,
                                  std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return kInvalidPointer;
  storage->reset();
  std::uint32_t index = 0;
  Result r = find(name, mode, &index);
  if (failed(r)) return r;
  if (file_->entry(index).type != cfb::EntryType::Storage) return kFileNotFound;
  storage->reset(new IMswinStorage(file_, index));
  return kOk;
}

Result IMswinStorage::CreateStorage(const char16_t*, std::uint32_t, std::unique_ptr<IBaseStorage>* storage) {
  if (storage) storage->reset();
  return kAccessDenied;
}

// A read-only storage in direct mode has nothing to commit or revert.
Result IMswinStorage::Commit() { return file_ ? kOk : kFail; }
Result IMswinStorage::Revert() { return file_ ? kOk : kFail; }

Result IMswinStorage::MoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                                    std::uint8_t copy) {
  // Towards another compound file the system would copy into a read-only destination or remove from this
  // read-only source: both are access errors. Other destinations take the generic route.
  if (dynamic_cast<IMswinStorage*>(destination)) return kAccessDenied;
  return genericMoveElementTo(name, destination, newName, copy);
}

Result IMswinStorage::DestroyElement(const char16_t*) { return kAccessDenied; }

Result IMswinStorage::EnumElements(std::unique_ptr<IBaseEnumStorages>* enumerator) {
  if (!enumerator) return kInvalidPointer;
  enumerator->reset(new IMswinEnumStorage(file_, entry_));
  return kOk;
}

// --- IMswinStream -------------------------------------------------------------------------------------------

IMswinStream::IMswinStream(std::shared_ptr<cfb::CompoundFile> file, std::uint32_t entry, cfb::StreamChain chain)
    : file_(std::move(file)), entry_(entry), chain_(std::move(chain)) {}
IMswinStream::~IMswinStream() = default;

Result IMswinStream::Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!file_) return kFail;
  if (!buffer) return kInvalidPointer;
  std::size_t got = 0;
  bool ok = file_->read(chain_, position_, buffer, count, &got);
  position_ += got;
  if (bytesRead) *bytesRead = got;
  if (!ok) {
    platform::setLastError(platform::errorInvalidParameter());
    return kFail;
  }
  return kOk;
}

Result IMswinStream::Write(const void*, std::uint32_t, std::uint64_t* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  return kAccessDenied;
}

Result IMswinStream::Seek(std::int64_t offset, std::uint32_t origin) {
  if (!file_) return kFail;
  std::int64_t base;
  switch (origin) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = static_cast<std::int64_t>(position_); break;
    case kSeekEnd: base = static_cast<std::int64_t>(chain_.size); break;
    default: return kInvalidFunction;
  }
  // Positions past the end are allowed (reads there deliver nothing); before the start they are not.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return kInvalidFunction;
  position_ = static_cast<std::uint64_t>(base + offset);
  return kOk;
}

Result IMswinStream::Tell(std::uint64_t* position) {
  if (!file_) return kFail;
  if (position) *position = position_;
  return kOk;
}

Result IMswinStream::GetSize(std::uint64_t* size) {
  if (!file_) return kFail;
  if (size) *size = chain_.size;
  return kOk;
}

Result IMswinStream::GetTime(std::int64_t* time) {
  if (!file_) return kFail;
  if (time) *time = unixSecondsFromFileTime(file_->entry(entry_).modified);
  return kOk;
}

// --- IMswinEnumStorage --------------------------------------------------------------------------------------

IMswinEnumStorage::IMswinEnumStorage(std::shared_ptr<cfb::CompoundFile> file, std::uint32_t storage)
    : file_(std::move(file)), storage_(storage) {}
IMswinEnumStorage::~IMswinEnumStorage() = default;

Result IMswinEnumStorage::Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) {
  if (!file_) return kFail;
  const auto& children = file_->children(storage_);
  if (next_ >= children.size()) return kFalse;
  const cfb::Entry& e = file_->entry(children[next_++]);
  std::size_t n = std::min(e.name.size(), kEnumNameCapacity - 1);
  if (name) {
    std::copy_n(e.name.data(), n, name);
    name[n] = 0;
  }
  if (isStream) *isStream = e.type == cfb::EntryType::Storage ? 0 : 1;
  if (size) *size = static_cast<std::uint32_t>(e.size);
  return kOk;
}

}  // namespace vanto::storage
