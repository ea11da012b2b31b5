/*
 * Puts the storage, stream and enumeration interfaces on top of record-layer objects that exist in
 * a 32-bit and a 64-bit form. A wrapper is built around one of the two forms, and its public
 * methods pick whichever pointer is set, then hand over to a template helper where the work is the
 * same for both. Opening a file gives a root storage, from which sub-storages, streams and
 * enumerators of the same form are obtained. A stream's position lives in the record-layer object,
 * while an enumerator keeps its own index over a directory it only borrows.
 */
#include "storage/portable_storage.h"

#include <algorithm>

#include "platform/error.h"

namespace vanto::storage {

using portable::DataStream;
using portable::DirectoryStream;
using portable::RootDirectoryStream;

// Only bits 0x2 and 0x1 count, so share and create flags fall away: 0x1012 gives read and write,
// 0x11 gives write, 0x20 gives read.
std::uint32_t portableModeOf(std::uint32_t mode) {
  switch (accessOf(mode)) {
    case Access::ReadWrite: return portable::kModeReadWrite;
    case Access::Write: return portable::kModeWrite;
    case Access::Read: break;
  }
  return portable::kModeRead;
}

namespace {

// The root stays local until open succeeds. After a failed attempt it is destroyed and *storage is
// untouched, so the other variant can be tried next.
template <class T>
bool tryOpen(const char16_t* path, std::unique_ptr<IBaseStorage>* storage) {
  auto root = std::make_unique<RootDirectoryStream<T>>();
  if (!root->open(path, portable::kModeRead)) return false;
  // Only the static type changes to the base class here; the object is still a
  // RootDirectoryStream, which root32() and root64() rely on to recognise a root.
  storage->reset(new IPortableStorage(std::unique_ptr<DirectoryStream<T>>(std::move(root))));
  return true;
}

// A null name becomes the empty string, because constructing a std::u16string from a null pointer
// is undefined.
std::u16string nameOf(const char16_t* name) { return name ? std::u16string(name) : std::u16string(); }

}  // namespace

// The caller must pass a non-null storage pointer, which is dereferenced at once. It holds null
// after any failure.
Result openPortableStorage(const char16_t* path, std::unique_ptr<IBaseStorage>* storage) {
  storage->reset();
  if (!path) return kFail;
  // A file of the other variant fails the first attempt on its magic number, so the order decides nothing.
  if (tryOpen<std::uint32_t>(path, storage)) return kOk;
  // Saved now because the second attempt may replace it. It is put back only if that attempt
  // leaves 0: with 5 then 0 the caller sees 5, with 5 then 2 it sees 2.
  platform::ErrorCode first = platform::lastError();
  if (tryOpen<std::uint64_t>(path, storage)) return kOk;
  if (platform::lastError() == 0) platform::setLastError(first);
  return kFail;
}

// --- IPortableStorage ---------------------------------------------------------------------------------------

IPortableStorage::IPortableStorage(std::unique_ptr<DirectoryStream<std::uint32_t>> directory)
    : directory32_(std::move(directory)) {}
IPortableStorage::IPortableStorage(std::unique_ptr<DirectoryStream<std::uint64_t>> directory)
    : directory64_(std::move(directory)) {}
IPortableStorage::~IPortableStorage() = default;

// Gives the directory's index for the name. A negative value means absent, which is also the
// answer when no directory is held.
std::int32_t IPortableStorage::find(const char16_t* name) const {
  if (directory32_) return directory32_->find(nameOf(name));
  if (directory64_) return directory64_->find(nameOf(name));
  return -1;
}

template <class T>
Result IPortableStorage::openStream(DirectoryStream<T>* d, const char16_t* name, std::uint32_t mode,
                                    std::unique_ptr<IBaseStream>* stream) {
  std::uint32_t m = portableModeOf(mode);
  std::unique_ptr<DataStream<T>> s = d->openStream(nameOf(name), m);
  // The lookup runs only after a failed open, to choose the code. Reading an absent name gives
  // kFileNotFound; reading a present one that will not open, or any failed open for writing, gives
  // kFail.
  if (!s) return (m == portable::kModeRead && d->find(nameOf(name)) < 0) ? kFileNotFound : kFail;
  stream->reset(new IPortableStream(std::move(s)));
  return kOk;
}

Result IPortableStorage::OpenStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) {
  if (!stream) return kFail;
  // Clearing first destroys whatever the caller still held there and leaves null if the open
  // fails.
  stream->reset();
  if (directory32_) return openStream(directory32_.get(), name, mode, stream);
  if (directory64_) return openStream(directory64_.get(), name, mode, stream);
  return kFail;
}

// The parent fills in a fresh directory object, which is dropped on failure. Unlike openStream, an
// absent name is not told apart and gives kFail.
template <class T>
Result IPortableStorage::openStorage(DirectoryStream<T>* d, const char16_t* name, std::uint32_t mode,
                                     std::unique_ptr<IBaseStorage>* storage) {
  auto sub = std::make_unique<DirectoryStream<T>>();
  if (!d->openDirectory(nameOf(name), portableModeOf(mode), *sub)) return kFail;
  storage->reset(new IPortableStorage(std::move(sub)));
  return kOk;
}

Result IPortableStorage::OpenStorage(const char16_t* name, std::uint32_t mode,
                                     std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return kFail;
  storage->reset();
  if (directory32_) return openStorage(directory32_.get(), name, mode, storage);
  if (directory64_) return openStorage(directory64_.get(), name, mode, storage);
  return kFail;
}

Result IPortableStorage::EnumElements(std::unique_ptr<IBaseEnumStorages>* enumerator) {
  if (!enumerator) return kFail;
  enumerator->reset();
  // Lends the directory without giving up ownership, so the enumerator sees later changes to it.
  if (directory32_) enumerator->reset(new IPortableEnumStorage(directory32_.get()));
  else if (directory64_) enumerator->reset(new IPortableEnumStorage(directory64_.get()));
  else return kFail;
  return kOk;
}

bool IPortableStorage::HasLargeOffsets() { return directory64_ != nullptr; }

// --- IPortableStream ----------------------------------------------------------------------------------------

IPortableStream::IPortableStream(std::unique_ptr<DataStream<std::uint32_t>> stream) : stream32_(std::move(stream)) {}
IPortableStream::IPortableStream(std::unique_ptr<DataStream<std::uint64_t>> stream) : stream64_(std::move(stream)) {}
IPortableStream::~IPortableStream() = default;

Result IPortableStream::Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  std::uint32_t got = 0;
  if (stream32_) {
    // A closed or write-only stream delivers 0 bytes and still returns kOk, so callers must look
    // at bytesRead and not only at the result.
    if (stream32_->isOpen() && stream32_->mode() != portable::kModeWrite) got = stream32_->read(buffer, count);
  } else if (stream64_) {
    if (stream64_->isOpen() && stream64_->mode() != portable::kModeWrite) got = stream64_->read(buffer, count);
  } else {
    return kFail;
  }
  if (bytesRead) *bytesRead = got;
  return kOk;
}

template <class T>
Result IPortableStream::seek(DataStream<T>& s, std::int64_t offset, std::uint32_t origin) {
  // Any origin other than kSeekSet and kSeekEnd counts from the current position. A negative
  // offset works through unsigned wrapping: from position 10, offset -4 gives 6.
  if (origin == kSeekEnd || !s.isOpen()) return kFail;
  // In the 32-bit variant the target wraps at 2^32.
  T target = origin == kSeekSet ? static_cast<T>(offset) : static_cast<T>(s.position() + static_cast<T>(offset));
  // A write-only stream moves forward only: at position 100, target 60 is refused, while a read
  // and write stream may go back.
  if (target < s.position() && s.mode() == portable::kModeWrite) return kFail;
  // Growing fails for a stream opened for reading, which therefore cannot move past its end.
  if (target > s.size() && !s.setSize(target)) return kFail;
  // Reached only once the target lies within the size: with size 50 and target 80, the stream has
  // been grown to 80 first.
  s.setPosition(target);
  return kOk;
}

Result IPortableStream::Seek(std::int64_t offset, std::uint32_t origin) {
  if (stream32_) return seek(*stream32_, offset, origin);
  if (stream64_) return seek(*stream64_, offset, origin);
  return kFail;
}

// A null output pointer is accepted and the call still succeeds.
Result IPortableStream::Tell(std::uint64_t* position) {
  if (!stream32_ && !stream64_) return kFail;
  if (position) *position = stream32_ ? stream32_->position() : stream64_->position();
  return kOk;
}

Result IPortableStream::GetSize(std::uint64_t* size) {
  if (!stream32_ && !stream64_) return kFail;
  if (size) *size = stream32_ ? stream32_->size() : stream64_->size();
  return kOk;
}

// The header's value is handed on as stored, with a change of type but no conversion of units.
Result IPortableStream::GetTime(std::int64_t* time) {
  if (!stream32_ && !stream64_) return kFail;
  if (time) {
    *time = stream32_ ? static_cast<std::int64_t>(stream32_->header().created)
                      : static_cast<std::int64_t>(stream64_->header().created);
  }
  return kOk;
}

// --- IPortableEnumStorage -----------------------------------------------------------------------------------

IPortableEnumStorage::IPortableEnumStorage(DirectoryStream<std::uint32_t>* directory)
    : directory32_(directory), count_(directory ? directory->count() : 0) {}
// The count is taken once, so entries added later do not extend the enumeration.
IPortableEnumStorage::IPortableEnumStorage(DirectoryStream<std::uint64_t>* directory)
    : directory64_(directory), count_(directory ? directory->count() : 0) {}
IPortableEnumStorage::~IPortableEnumStorage() = default;

template <class T>
Result IPortableEnumStorage::next(DirectoryStream<T>& d, char16_t* name, std::uint8_t* isStream,
                                  std::uint64_t* size) {
  // Tested against the starting count first. With 5 entries at the start and 2 left, index 2 fails
  // on the next check, while index 5 is a normal end. Neither case advances the index, so a
  // repeated call answers the same.
  if (next_ >= count_) return kFalse;
  if (next_ >= d.count()) return kFail;  // entries were removed meanwhile
  std::u16string n = d.entryName(next_);
  // Leaves room for the NUL: with a capacity of 260, a longer name is cut to 259 units. The
  // caller's buffer must hold the full capacity.
  std::size_t k = std::min(n.size(), kEnumNameCapacity - 1);
  if (name) {
    std::copy_n(n.data(), k, name);
    name[k] = 0;
  }
  if (isStream) *isStream = d.entryKind(next_) == portable::kKindDirectory ? 0 : 1;
  if (size) *size = 0;
  // Advances even when all output pointers are null, so such a call skips one entry.
  ++next_;
  return kOk;
}

Result IPortableEnumStorage::Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) {
  if (directory32_) return next(*directory32_, name, isStream, size);
  if (directory64_) return next(*directory64_, name, isStream, size);
  return kFail;
}

}  // namespace vanto::storage
