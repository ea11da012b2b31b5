// The portable backend's changing slots and its opening for writing. A container opened through the facade is
// read-only, so there every slot here fails where the engine refuses the change.
#include "storage/portable_storage.h"

namespace vanto::storage {

using portable::DataStream;
using portable::DirectoryStream;
using portable::RootDirectoryStream;

namespace {

// The unnamed namespace keeps this apart from the function of the same name in
// portable_storage.cpp. A null name and an empty one reach the directory alike.
std::u16string nameOf(const char16_t* name) { return name ? std::u16string(name) : std::u16string(); }

// Relies on the caller having cleared *storage: when create fails, the new root is destroyed and
// the output stays null.
template <class T>
Result createRoot(const char16_t* path, std::uint32_t blockSizeSetting, bool useLog,
                  std::unique_ptr<IBaseStorage>* storage) {
  auto root = std::make_unique<RootDirectoryStream<T>>();
  if (!root->create(path, blockSizeSetting, useLog)) return kFail;
  storage->reset(new IPortableStorage(std::unique_ptr<DirectoryStream<T>>(std::move(root))));
  return kOk;
}

// Returns bool rather than a Result so that the two variants can be chained with ||. It asks for
// read and write access, where the facade's opening asks for read only.
template <class T>
bool openRoot(const char16_t* path, bool useLog, std::unique_ptr<IBaseStorage>* storage) {
  auto root = std::make_unique<RootDirectoryStream<T>>();
  if (!root->open(path, portable::kModeReadWrite, useLog)) return false;
  storage->reset(new IPortableStorage(std::unique_ptr<DirectoryStream<T>>(std::move(root))));
  return true;
}

}  // namespace

// The variant fixes the offset type for the whole container, since sub-storages and streams are
// made with the type of their parent.
Result createPortableStorage(const char16_t* path, PortableVariant variant, std::uint32_t blockSizeSetting,
                             bool useLog, std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return kFail;
  // Cleared before the path is checked, so a null path also leaves the output null.
  storage->reset();
  if (!path) return kFail;
  return variant == PortableVariant::Offsets32 ? createRoot<std::uint32_t>(path, blockSizeSetting, useLog, storage)
                                               : createRoot<std::uint64_t>(path, blockSizeSetting, useLog, storage);
}

Result openPortableStorageForWriting(const char16_t* path, bool useLog, std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return kFail;
  storage->reset();
  if (!path) return kFail;
  // The 64-bit attempt runs only if the 32-bit one returned false. When both fail, the system's
  // last error is whatever the second attempt left; the first one's is not restored.
  if (openRoot<std::uint32_t>(path, useLog, storage) || openRoot<std::uint64_t>(path, useLog, storage)) return kOk;
  return kFail;
}

// --- IPortableStorage ---------------------------------------------------------------------------------------

RootDirectoryStream<std::uint32_t>* IPortableStorage::root32() const {
  // The cast gives null both for a sub-storage and for a storage of the other variant, whose
  // pointer here is null, so callers can try root32() and then root64().
  return dynamic_cast<RootDirectoryStream<std::uint32_t>*>(directory32_.get());
}

RootDirectoryStream<std::uint64_t>* IPortableStorage::root64() const {
  return dynamic_cast<RootDirectoryStream<std::uint64_t>*>(directory64_.get());
}

// The mode goes through portableModeOf, so a create flag has no effect here: 0x1012 arrives as
// plain read and write. Any refusal by the directory comes back as kFail, without a separate code
// for a name already in use.
template <class T>
Result IPortableStorage::createStream(DirectoryStream<T>* d, const char16_t* name, std::uint32_t mode,
                                      std::unique_ptr<IBaseStream>* stream) {
  std::unique_ptr<DataStream<T>> s = d->createStream(nameOf(name), portableModeOf(mode));
  if (!s) return kFail;
  stream->reset(new IPortableStream(std::move(s)));
  return kOk;
}

Result IPortableStorage::CreateStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) {
  if (!stream) return kFail;
  // Releases the caller's previous stream before the new one is created.
  stream->reset();
  if (directory32_) return createStream(directory32_.get(), name, mode, stream);
  if (directory64_) return createStream(directory64_.get(), name, mode, stream);
  return kFail;
}

// The directory writes the new entry and sets up sub in one call. The wrapper takes sub over only
// on success, otherwise it is freed on return.
template <class T>
Result IPortableStorage::createStorage(DirectoryStream<T>* d, const char16_t* name, std::uint32_t mode,
                                       std::unique_ptr<IBaseStorage>* storage) {
  auto sub = std::make_unique<DirectoryStream<T>>();
  if (!d->createDirectory(nameOf(name), portableModeOf(mode), *sub)) return kFail;
  storage->reset(new IPortableStorage(std::move(sub)));
  return kOk;
}

Result IPortableStorage::CreateStorage(const char16_t* name, std::uint32_t mode,
                                       std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return kFail;
  storage->reset();
  if (directory32_) return createStorage(directory32_.get(), name, mode, storage);
  if (directory64_) return createStorage(directory64_.get(), name, mode, storage);
  return kFail;
}

Result IPortableStorage::Commit() {
  // The condition groups as (open && committed) ? kOk : kFail. isOpen() comes first so that
  // database() is used only on an open root.
  if (auto* root = root32()) return root->isOpen() && root->database()->commit() ? kOk : kFail;
  if (auto* root = root64()) return root->isOpen() && root->database()->commit() ? kOk : kFail;
  return kFail;  // a sub-storage
}

// After a rollback the root's entries and identifier counter in memory are those of the dropped changes: both
// are read again, so that the root shows the committed state. Storages and streams opened below it before the
// revert still show what they held; they are to be opened again.
Result IPortableStorage::Revert() {
  // The order matters: reading again before the rollback would bring back the changes being
  // dropped. If the rollback fails, the reload is skipped; if the reload fails, the result is
  // kFail although the rollback has already happened.
  if (auto* root = root32()) return root->isOpen() && root->database()->rollback() && root->reload() ? kOk : kFail;
  if (auto* root = root64()) return root->isOpen() && root->database()->rollback() && root->reload() ? kOk : kFail;
  // Reached by a sub-storage, which cannot revert on its own.
  return kFail;
}

// T is the variant of the source only. The destination's variant is chosen inside, so an element
// can be passed between a 32-bit and a 64-bit container in either direction.
template <class T>
Result IPortableStorage::moveTo(DirectoryStream<T>* d, const char16_t* name, IPortableStorage* destination,
                                const char16_t* newName, bool copy) {
  const std::u16string from = nameOf(name), to = nameOf(newName);
  bool moved = false;
  if (destination->directory32_) moved = d->moveElement(from, *destination->directory32_, to, copy);
  else if (destination->directory64_) moved = d->moveElement(from, *destination->directory64_, to, copy);
  return moved ? kOk : kFail;
}

Result IPortableStorage::MoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                                       std::uint8_t copy) {
  // The source is looked up before the destination is examined, so an absent name gives
  // kFileNotFound whatever the destination is.
  if (find(name) < 0) return kFileNotFound;
  auto* other = dynamic_cast<IPortableStorage*>(destination);
  // The cast is null for a storage of another backend and for a null destination; both are left to
  // the generic routine.
  if (!other) return genericMoveElementTo(name, destination, newName, copy);
  // Refused before the source directory is asked to do anything. A name of exactly kMaxNameUnits
  // units still passes, and a null newName counts as length 0.
  if ((!other->directory32_ && !other->directory64_) || nameOf(newName).size() > portable::kMaxNameUnits)
    return kFail;
  // Any nonzero copy value means copy, not just 1.
  if (directory32_) return moveTo(directory32_.get(), name, other, newName, copy != 0);
  if (directory64_) return moveTo(directory64_.get(), name, other, newName, copy != 0);
  return kFail;
}

Result IPortableStorage::DestroyElement(const char16_t* name) {
  if (find(name) < 0) return kFileNotFound;
  // The && guards the 64-bit pointer, so a storage with neither directory would yield false
  // instead of a null call.
  bool destroyed = directory32_ ? directory32_->destroyElement(nameOf(name))
                                : directory64_ && directory64_->destroyElement(nameOf(name));
  // The name was found above, so a failure here means the directory refused the removal, for
  // instance in a container opened read-only.
  return destroyed ? kOk : kFail;
}

// --- IPortableStream ----------------------------------------------------------------------------------------

Result IPortableStream::Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) {
  // Set before anything can fail, so the caller never reads a stale count after kFail.
  if (bytesWritten) *bytesWritten = 0;
  std::uint32_t put = 0;
  // A stream opened for reading takes nothing and still succeeds, as Read does on a write-only stream.
  if (stream32_) {
    // A closed stream is treated like a read-only one: writing 8 bytes to it returns kOk with a
    // count of 0. Callers must compare the count with what they asked for.
    if (stream32_->isOpen() && stream32_->mode() != portable::kModeRead) put = stream32_->write(buffer, count);
  } else if (stream64_) {
    if (stream64_->isOpen() && stream64_->mode() != portable::kModeRead) put = stream64_->write(buffer, count);
  } else {
    return kFail;
  }
  if (bytesWritten) *bytesWritten = put;
  return kOk;
}

}  // namespace vanto::storage
