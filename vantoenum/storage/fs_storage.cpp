/*
 * Maps the storage interfaces onto a folder tree, with subfolders as storages and files as
 * streams. A storage remembers a path and an access rather than an open handle, and element
 * operations join a name to that path and ask the platform layer. A stream owns its file and keeps
 * its own position, which reads, writes and seeks share. An enumerator borrows its storage and
 * opens the search on its first Next, so the storage must still exist then.
 */
#include "storage/fs_storage.h"

#include <algorithm>
#include <limits>

#include "platform/error.h"

namespace vanto::storage {
namespace {

platform::FileAccess fileAccessOf(std::uint32_t access) {
  if ((access & kGenericRead) && (access & kGenericWrite)) return platform::FileAccess::ReadWrite;
  if (access & kGenericWrite) return platform::FileAccess::Write;
  return platform::FileAccess::Read;
}

}  // namespace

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

Result IFSStorage::openFileStream(const char16_t* name, std::uint32_t mode, platform::FileCreation creation,
                                  std::unique_ptr<IBaseStream>* stream) {
  if (!stream) return kFail;
  // Emptied before the remaining checks, so a failed call leaves the caller with null and not with
  // an earlier stream.
  stream->reset();
  if (!name) return kFail;
  platform::File file;
  // Others may read the file while the stream is open, but not write it.
  if (!file.open(elementPath(name), fileAccessOf(fsAccessOf(mode)), creation, platform::FileSharing::DenyWrite))
    return kFail;
  stream->reset(new IFSStream(std::move(file)));
  return kOk;
}

Result IFSStorage::OpenStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) {
  return openFileStream(name, mode, platform::FileCreation::OpenExisting, stream);
}

Result IFSStorage::CreateStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) {
  return openFileStream(name, mode, platform::FileCreation::CreateAlways, stream);
}

Result IFSStorage::OpenStorage(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return kFail;
  storage->reset();
  if (!name) return kFail;
  std::u16string p = elementPath(name);
  if (!platform::isDirectory(p)) return kFail;
  // The new storage gets the path alone and does not hold the folder open.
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
  if (!platform::createDirectory(p)) return kFail;
  storage->reset(new IFSStorage(std::move(p), fsAccessOf(mode)));
  return kOk;
}

// Every write has already reached the file; there is nothing to undo with.
Result IFSStorage::Commit() { return kOk; }
Result IFSStorage::Revert() { return kFail; }

Result IFSStorage::MoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                                 std::uint8_t copy) {
  // A plain rename serves when both ends are folders and the element is to be moved. A copy, or a
  // destination of another kind (or null, for which the cast also yields null), goes to the
  // generic routine.
  auto* folder = dynamic_cast<IFSStorage*>(destination);
  if (folder && !copy) {
    if (!name || !newName) return kFail;
    return platform::movePath(elementPath(name), folder->elementPath(newName)) ? kOk : kFail;
  }
  return genericMoveElementTo(name, destination, newName, copy);
}

// Removes a file directly, and a folder by emptying it first: each child goes through this same
// method on sub, so the deepest elements are removed first.
Result IFSStorage::DestroyElement(const char16_t* name) {
  if (!name) return kFail;
  std::u16string p = elementPath(name);
  if (!platform::pathExists(p)) return kFail;
  if (!platform::isDirectory(p)) return platform::removeFile(p) ? kOk : kFail;
  std::unique_ptr<IBaseStorage> sub;
  if (failed(OpenStorage(name, kModeReadWriteShared, &sub)) || !sub) return kFail;
  {
    // Lives in its own block so that the search ends before the folder is removed.
    IFSEnumStorage listing(static_cast<IFSStorage*>(sub.get()));
    char16_t child[kEnumNameCapacity];
    std::uint8_t isStream = 0;
    std::uint64_t size = 0;
    // Deleting while listing: the search keeps its place; a child that cannot go simply stays, and the
    // directory with it.
    while (listing.Next(child, &isStream, &size) == kOk) sub->DestroyElement(child);
  }
  sub.reset();
  // The outcome is not passed on: kOk comes back even when the folder stays.
  platform::removeDirectory(p);
  return kOk;
}

Result IFSStorage::EnumElements(std::unique_ptr<IBaseEnumStorages>* enumerator) {
  if (!enumerator) return kFail;
  enumerator->reset(new IFSEnumStorage(this));
  return kOk;
}

bool IFSStorage::HasLargeOffsets() { return true; }

// --- IFSStream ----------------------------------------------------------------------------------------------

IFSStream::IFSStream(platform::File file) : file_(std::move(file)) {}
IFSStream::~IFSStream() = default;

// Bytes got before a failure still move the position and are reported, so the next read goes on
// after them.
Result IFSStream::Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) {
  std::size_t got = 0;
  bool ok = file_.readAt(position_, buffer, count, &got);
  position_ += got;
  if (bytesRead) *bytesRead = got;
  return ok ? kOk : kFail;
}

// On failure the count is 0 and the position stays, so a repeated call writes at the same place
// again.
Result IFSStream::Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) {
  bool ok = file_.writeAt(position_, buffer, count);
  const std::uint32_t written = ok ? count : 0;
  position_ += written;
  if (bytesWritten) *bytesWritten = written;
  return ok ? kOk : kFail;
}

// Works out the target from the start, the position or the file's size, and changes position_ only
// once the target has passed the checks. With a size of 100, offset -20 from kSeekEnd gives 80.
// The answer is the low 32 bits: at 0x100000005 it is 5.
std::uint32_t IFSStream::movePointer(std::int64_t offset, std::uint32_t origin) {
  std::int64_t base = 0;
  if (origin == kSeekCur) {
    base = static_cast<std::int64_t>(position_);
  } else if (origin == kSeekEnd) {
    std::uint64_t size = 0;
    if (!file_.size(&size)) return kInvalidPosition;
    base = static_cast<std::int64_t>(size);
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Tested by subtraction because the sum itself could overflow, which is undefined for signed
  // numbers.
  if (offset > 0 && base > kMax - offset) {
    platform::setLastError(platform::errorInvalidParameter());
    return kInvalidPosition;
  }
  const std::int64_t target = base + offset;
  if (target < 0) {
    platform::setLastError(platform::errorNegativeSeek());
    return kInvalidPosition;
  }
  position_ = static_cast<std::uint64_t>(target);
  const std::uint32_t low = static_cast<std::uint32_t>(position_);
  // The system moves there and answers with the low half; callers cannot tell that from a failure.
  if (low == kInvalidPosition) platform::setLastError(0);
  return low;
}

Result IFSStream::Seek(std::int64_t offset, std::uint32_t origin) {
  // movePointer takes an unknown origin as the start, so one is refused before it gets there.
  if (origin > kSeekEnd) return kFail;
  return movePointer(offset, origin) == kInvalidPosition ? kFail : kOk;
}

Result IFSStream::Tell(std::uint64_t* position) {
  std::uint32_t at = movePointer(0, kSeekCur);
  if (at == kInvalidPosition) return kFail;
  if (position) *position = at;
  return kOk;
}

// Answers kOk in either case and gives the low 32 bits, so 5 GiB reads as 1 GiB.
Result IFSStream::GetSize(std::uint64_t* size) {
  std::uint64_t bytes = 0;
  // As the system's GetFileSize, a size that cannot be read reads as its invalid value.
  if (size) *size = file_.size(&bytes) ? static_cast<std::uint32_t>(bytes) : 0xFFFFFFFFu;
  return kOk;
}

Result IFSStream::GetTime(std::int64_t* time) {
  std::uint64_t fileTime = 0;
  if (!file_.lastWriteTime(&fileTime)) return kFail;
  if (time) *time = unixSecondsFromFileTime(fileTime);
  return kOk;
}

// --- IFSEnumStorage -----------------------------------------------------------------------------------------

IFSEnumStorage::IFSEnumStorage(IFSStorage* storage) : storage_(storage) {}
IFSEnumStorage::~IFSEnumStorage() = default;

Result IFSEnumStorage::Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) {
  // started_ is set before the search is opened, so an open that fails is not tried again: later
  // calls find the search closed and fail too.
  if (!started_) {
    started_ = true;
    if (!storage_ || !search_.open(storage_->path())) return kFail;
  } else if (!search_.isOpen()) {
    return kFail;
  }
  // The search never delivers "." and "..".
  platform::DirectoryEntry entry;
  if (!search_.next(&entry)) return kFail;
  // A longer name is cut to leave room for the closing zero; the caller's buffer must hold
  // kEnumNameCapacity units.
  std::size_t n = std::min(entry.name.size(), kEnumNameCapacity - 1);
  if (name) {
    std::copy_n(entry.name.data(), n, name);
    name[n] = 0;
  }
  if (isStream) *isStream = entry.isDirectory ? 0 : 1;
  if (size) *size = static_cast<std::uint32_t>(entry.size);
  return kOk;
}

}  // namespace vanto::storage
