/*
 * Supplies default copy and move operations for streams and storages, built on the interfaces' own
 * open, create, read and write calls. A move copies the element first and removes the source
 * afterwards, unless only a copy was asked for. Storages are copied element by element: streams by
 * default end in genericStreamCopy, while nested storages come back to genericCopyTo through
 * CopyTo. Failures travel up as result codes, and the move alone cleans up what it created.
 */
#include "storage/base_storage.h"

#include <vector>

namespace vanto::storage {

IBaseStream::~IBaseStream() = default;
IBaseStorage::~IBaseStorage() = default;
IBaseEnumStorages::~IBaseEnumStorages() = default;

Result IBaseStream::CopyTo(IBaseStream* destination, std::uint64_t count) {
  return genericStreamCopy(this, destination, count);
}

Result genericStreamCopy(IBaseStream* source, IBaseStream* destination, std::uint64_t count) {
  constexpr std::uint32_t kChunk = 64 * 1024;
  // Tested before the pointers, so copying nothing succeeds even with a null stream.
  if (count == 0) return kOk;
  if (!source || !destination) return kFail;
  std::vector<unsigned char> buffer(kChunk);
  while (count > 0) {
    // A count of 150000 is asked for as 65536, 65536 and 18928 bytes; a short read just lowers
    // count by less and the loop goes on.
    std::uint32_t want = count < kChunk ? static_cast<std::uint32_t>(count) : kChunk;
    std::uint64_t got = 0;
    // A failing or empty read means the source is exhausted; that is not an error of the copy.
    if (failed(source->Read(buffer.data(), want, &got)) || got == 0) return kOk;
    // Without this bound Write would be told of bytes beyond the buffer, and the subtraction from
    // count could wrap.
    if (got > want) got = want;  // a backend never reports more; do not trust it to
    std::uint64_t written = 0;
    destination->Write(buffer.data(), static_cast<std::uint32_t>(got), &written);
    // The byte count alone decides success here; what was already written stays in the
    // destination.
    if (written < got) return kFail;
    count -= got;
  }
  return kOk;
}

bool IBaseStorage::HasLargeOffsets() { return false; }

Result IBaseStorage::MoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                                   std::uint8_t copy) {
  return genericMoveElementTo(name, destination, newName, copy);
}

Result IBaseStorage::CopyTo(IBaseStorage* destination) { return genericCopyTo(destination); }

Result IBaseStorage::genericMoveElementTo(const char16_t* name, IBaseStorage* destination,
                                          const char16_t* newName, std::uint8_t copy) {
  if (!destination) return kFail;
  bool created = false;
  Result result = kOk;
  std::unique_ptr<IBaseStream> source;
  // The kind of the element is found by trying: whatever does not open as a stream is tried as a
  // storage, whose error is then the one returned.
  if (succeeded(OpenStream(name, kModeRead, &source)) && source) {
    std::unique_ptr<IBaseStream> target;
    result = destination->CreateStream(newName, kModeWrite, &target);
    if (succeeded(result)) {
      // Set only when the create call succeeded, so that the cleanup below spares a stream that
      // existed before and was merely overwritten.
      created = true;
    } else if (result == kFileAlreadyExists && copy) {
      // Overwritten from the start; a longer old stream keeps its tail, as no slot can shorten a stream.
      result = destination->OpenStream(newName, kModeWrite, &target);
    }
    if (succeeded(result) && target) {
      std::uint64_t size = 0;
      result = source->GetSize(&size);
      if (succeeded(result)) result = source->CopyTo(target.get(), size);
    } else if (succeeded(result)) {
      result = kFail;
    }
  } else {
    std::unique_ptr<IBaseStorage> sourceStorage;
    result = OpenStorage(name, kModeRead, &sourceStorage);
    if (failed(result)) return result;
    if (!sourceStorage) return kFail;
    std::unique_ptr<IBaseStorage> targetStorage;
    result = destination->CreateStorage(newName, kModeReadWriteShared, &targetStorage);
    if (succeeded(result)) {
      created = true;
      result = targetStorage ? sourceStorage->CopyTo(targetStorage.get()) : kFail;
    }
  }
  // Elements may be removed only once nothing refers to them any more.
  source.reset();
  if (failed(result)) {
    if (created) destination->DestroyElement(newName);
    return result;
  }
  if (!copy) DestroyElement(name);
  return result;
}

Result IBaseStorage::genericCopyTo(IBaseStorage* destination) {
  if (!destination) return kFail;
  std::unique_ptr<IBaseEnumStorages> enumerator;
  Result result = EnumElements(&enumerator);
  if (failed(result)) return result;
  if (!enumerator) return kFail;
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t size = 0;
  result = kOk;
  while (enumerator->Next(name, &isStream, &size) == kOk) {
    // Ends a name that fills the whole buffer, so the calls below cannot read past it.
    name[kEnumNameCapacity - 1] = 0;
    if (isStream) {
      std::unique_ptr<IBaseStream> source, target;
      result = OpenStream(name, kModeRead, &source);
      if (failed(result)) return result;
      if (!source) return kFail;
      std::uint64_t streamSize = 0;
      result = source->GetSize(&streamSize);
      if (failed(result)) return result;
      // Unlike the move, there is no fallback to opening an existing stream: a failed create ends
      // the whole copy, and elements copied earlier stay.
      result = destination->CreateStream(name, kModeWrite, &target);
      if (failed(result)) return result;
      if (!target) return kFail;
      result = source->CopyTo(target.get(), streamSize);
      if (failed(result)) return result;
    } else {
      std::unique_ptr<IBaseStorage> source, target;
      result = OpenStorage(name, kModeRead, &source);
      if (failed(result)) return result;
      if (!source) return kFail;
      result = destination->CreateStorage(name, kModeWrite, &target);
      if (failed(result)) return result;
      if (!target) return kFail;
      result = source->CopyTo(target.get());
      if (failed(result)) return result;
    }
  }
  // Still kOk when the source holds no elements.
  return result;
}

}  // namespace vanto::storage
