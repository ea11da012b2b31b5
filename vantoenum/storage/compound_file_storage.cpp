// The compound-file backend on systems without the system's structured storage (see compound_file_storage.h).
#include <algorithm>

#include "platform/error.h"
#include "storage/compound_file_check.h"
#include "storage/compound_file_storage.h"
#include "storage/mswin_storage.h"

namespace vanto::storage {
namespace {

// Does not test for null; find does that before calling it.
std::size_t nameLength(const char16_t* name) {
  std::size_t n = 0;
  while (name[n]) ++n;
  return n;
}

// Sub-elements of a compound file are opened share-exclusive, and with no more access than the read-only root
// has; the system refuses either with the invalid-flag result.
Result checkOpenMode(std::uint32_t mode) {
  // Bits 0x70 hold the sharing mode and the low two bits the access. Mode 0x10 passes both tests,
  // 0x40 fails this one, and 0x12 passes this one but fails the next because it asks for writing.
  if ((mode & 0x70) != 0x10) return kInvalidFlag;
  if (mode & 0x3) return kInvalidFlag;
  return kOk;
}

}  // namespace

// Goes by the signature alone, so a damaged file that still begins with it gives true and is
// refused only by openCompoundFile. A file that cannot be opened gives false.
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
  // The parsed file has shared owners: each storage, stream and enumerator made from it holds a
  // reference, so a stream stays usable after the storage that opened it is gone.
  storage->reset(new CompoundFileStorage(std::move(file), cfb::CompoundFile::kRoot));
  return kOk;
}

// --- CompoundFileStorage ----------------------------------------------------------------------------------------

CompoundFileStorage::CompoundFileStorage(std::shared_ptr<cfb::CompoundFile> file, std::uint32_t entry)
    : file_(std::move(file)), entry_(entry) {}
CompoundFileStorage::~CompoundFileStorage() = default;

// Looks only among the direct children of entry_. The mode is tested before the look-up, so a
// wrong mode gives kInvalidFlag even when no such element exists. *index counts only after kOk.
Result CompoundFileStorage::find(const char16_t* name, std::uint32_t mode, std::uint32_t* index) const {
  if (!file_) return kFail;
  if (!name) return kInvalidPointer;
  std::size_t n = nameLength(name);
  Result r = checkOpenMode(mode);
  if (failed(r)) return r;
  // A name longer than the format allows is simply not there.
  if (n >= 32 || !file_->findChild(entry_, std::u16string_view(name, n), index)) return kFileNotFound;
  return kOk;
}

Result CompoundFileStorage::OpenStream(const char16_t* name, std::uint32_t mode,
                                       std::unique_ptr<IBaseStream>* stream) {
  if (!stream) return kInvalidPointer;
  stream->reset();
  std::uint32_t index = 0;
  Result r = find(name, mode, &index);
  if (failed(r)) return r;
  // The look-up does not tell streams from storages, so a storage of this name is reported as not
  // found.
  if (file_->entry(index).type != cfb::EntryType::Stream) return kFileNotFound;
  cfb::StreamChain chain;
  // Resolving the chain here makes a broken one fail the open rather than a later read; the stream
  // then keeps the resulting runs.
  r = file_->streamChain(index, &chain);
  if (failed(r)) return r;
  stream->reset(new CompoundFileStream(file_, index, std::move(chain)));
  return kOk;
}

Result CompoundFileStorage::CreateStream(const char16_t*, std::uint32_t, std::unique_ptr<IBaseStream>* stream) {
  if (stream) stream->reset();
  return kAccessDenied;
}

Result CompoundFileStorage::OpenStorage(const char16_t* name, std::uint32_t mode,
                                        std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return kInvalidPointer;
  storage->reset();
  std::uint32_t index = 0;
  Result r = find(name, mode, &index);
  if (failed(r)) return r;
  if (file_->entry(index).type != cfb::EntryType::Storage) return kFileNotFound;
  storage->reset(new CompoundFileStorage(file_, index));
  return kOk;
}

Result CompoundFileStorage::CreateStorage(const char16_t*, std::uint32_t, std::unique_ptr<IBaseStorage>* storage) {
  if (storage) storage->reset();
  return kAccessDenied;
}

// A read-only storage in direct mode has nothing to commit or revert.
Result CompoundFileStorage::Commit() { return file_ ? kOk : kFail; }
Result CompoundFileStorage::Revert() { return file_ ? kOk : kFail; }

Result CompoundFileStorage::MoveElementTo(const char16_t* name, IBaseStorage* destination,
                                          const char16_t* newName, std::uint8_t copy) {
  // Towards another compound file the system would copy into a read-only destination or remove from this
  // read-only source: both are access errors. Other destinations take the generic route.
  if (dynamic_cast<CompoundFileStorage*>(destination)) return kAccessDenied;
  // A null destination comes here too, since dynamic_cast of null gives null.
  return genericMoveElementTo(name, destination, newName, copy);
}

Result CompoundFileStorage::DestroyElement(const char16_t*) { return kAccessDenied; }

Result CompoundFileStorage::EnumElements(std::unique_ptr<IBaseEnumStorages>* enumerator) {
  if (!enumerator) return kInvalidPointer;
  enumerator->reset(new CompoundFileEnumStorage(file_, entry_));
  return kOk;
}

// --- CompoundFileStream -----------------------------------------------------------------------------------------

CompoundFileStream::CompoundFileStream(std::shared_ptr<cfb::CompoundFile> file, std::uint32_t entry,
                                       cfb::StreamChain chain)
    : file_(std::move(file)), entry_(entry), chain_(std::move(chain)) {}
CompoundFileStream::~CompoundFileStream() = default;

// Moves position_ by the bytes actually got, even when the read fails, so Tell matches what was
// delivered. The end is not a failure: with a size of 100 and position_ at 90, a count of 20 gives
// 10 bytes and kOk, and the next call 0 bytes and kOk. Callers must look at bytesRead.
Result CompoundFileStream::Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) {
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

Result CompoundFileStream::Write(const void*, std::uint32_t, std::uint64_t* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  return kAccessDenied;
}

Result CompoundFileStream::Seek(std::int64_t offset, std::uint32_t origin) {
  if (!file_) return kFail;
  // Signed, so that offset can go back from it: with a size of 100, kSeekEnd and -10 give 90,
  // while -101 is refused and position_ stays as it was.
  std::int64_t base;
  switch (origin) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = static_cast<std::int64_t>(position_); break;
    case kSeekEnd: base = static_cast<std::int64_t>(chain_.size); break;
    default: return kInvalidFunction;
  }
  // Positions past the end are allowed (reads there deliver nothing); before the start they are not.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return kInvalidFunction;
  // The overflow test above subtracts from INT64_MAX instead of adding first, because signed
  // overflow is undefined in C++.
  position_ = static_cast<std::uint64_t>(base + offset);
  return kOk;
}

Result CompoundFileStream::Tell(std::uint64_t* position) {
  if (!file_) return kFail;
  if (position) *position = position_;
  return kOk;
}

Result CompoundFileStream::GetSize(std::uint64_t* size) {
  if (!file_) return kFail;
  if (size) *size = chain_.size;
  return kOk;
}

Result CompoundFileStream::GetTime(std::int64_t* time) {
  if (!file_) return kFail;
  // The time comes from the directory entry, not the chain, so the stream keeps entry_ as well.
  if (time) *time = unixSecondsFromFileTime(file_->entry(entry_).modified);
  return kOk;
}

// --- CompoundFileEnumStorage ------------------------------------------------------------------------------------

CompoundFileEnumStorage::CompoundFileEnumStorage(std::shared_ptr<cfb::CompoundFile> file, std::uint32_t storage)
    : file_(std::move(file)), storage_(storage) {}
CompoundFileEnumStorage::~CompoundFileEnumStorage() = default;

// Hands out one child per call in the directory tree's order. Any out pointer may be null, and the
// cursor moves on all the same; a non-null name needs room for kEnumNameCapacity units.
Result CompoundFileEnumStorage::Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) {
  if (!file_) return kFail;
  const auto& children = file_->children(storage_);
  if (next_ >= children.size()) return kFalse;
  const cfb::Entry& e = file_->entry(children[next_++]);
  // One unit is held back for the terminating zero; a longer name is cut to fit.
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
