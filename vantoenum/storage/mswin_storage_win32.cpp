// The compound-file backend on the system's structured storage: each slot is one call of IStorage, IStream or
// IEnumSTATSTG, whose result is passed back unchanged.
#include <windows.h>
#include <objbase.h>

#include <algorithm>

#include "platform/text.h"
#include "storage/compound_file_check.h"
#include "storage/mswin_storage.h"

namespace vanto::storage {
namespace {

// wchar_t has 16 bits on Windows, so only the pointer's type changes: nothing is copied, null
// stays null, and the result lives as long as s does.
const wchar_t* wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

// Joins the two 32-bit halves. The high one is widened before the shift, which would otherwise
// push it out: high 1 and low 2 give 0x100000002.
std::uint64_t fileTimeValue(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

// Compared with S_OK itself because S_FALSE, the answer for a file of another kind, is a success
// code too and would pass SUCCEEDED.
bool isCompoundFile(const std::u16string& path) { return StgIsStorageFile(platform::asWide(path)) == S_OK; }

Result openCompoundFile(const std::u16string& path, std::unique_ptr<IBaseStorage>* storage) {
  // Emptied before anything can fail, so every error return leaves the caller without a storage.
  storage->reset();
  // The system's structured storage trusts the file's tables: under Wine a chain that loops or a file cut short
  // can keep StgOpenStorage, or a later read, busy for good. The file goes to the system only once the own
  // reader has walked every table and chain of it.
  Result checked = cfb::openCheckedCompoundFile(path);
  if (failed(checked)) return checked;
  IStorage* root = nullptr;
  HRESULT hr = StgOpenStorage(platform::asWide(path), nullptr, kModeReadDenyWrite, nullptr, 0, &root);
  if (FAILED(hr)) return hr;
  if (!root) return kFail;
  // The reference that StgOpenStorage handed out passes to the new object, whose destructor
  // releases it; no Release belongs here.
  storage->reset(new IMswinStorage(root));
  return hr;
}

Result createCompoundFile(const std::u16string& path, std::unique_ptr<IBaseStorage>* storage) {
  storage->reset();
  IStorage* root = nullptr;
  // Fails when the file exists: a conversion writes beside its target and never over a file.
  HRESULT hr = StgCreateDocfile(platform::asWide(path), kModeReadWrite, 0, &root);
  if (FAILED(hr)) return hr;
  if (!root) return kFail;
  storage->reset(new IMswinStorage(root));
  return hr;
}

// --- IMswinStorage ------------------------------------------------------------------------------------------

IMswinStorage::IMswinStorage(IStorage* storage) : storage_(storage) {}
// Gives up the one reference taken over by the constructor.
IMswinStorage::~IMswinStorage() {
  if (storage_) storage_->Release();
}

Result IMswinStorage::OpenStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* stream) {
  if (!stream) return E_POINTER;
  stream->reset();
  if (!storage_) return kFail;
  IStream* s = nullptr;
  // The name and mode go to the system unexamined, so a bad name or a refused mode comes back as
  // its result.
  HRESULT hr = storage_->OpenStream(wide(name), nullptr, mode, 0, &s);
  // An object is made only around a real pointer, and hr still goes out as it came, so a success
  // code other than S_OK reaches the caller.
  if (SUCCEEDED(hr) && s) stream->reset(new IMswinStream(s));
  return hr;
}

Result IMswinStorage::CreateStream(const char16_t* name, std::uint32_t mode,
                                   std::unique_ptr<IBaseStream>* stream) {
  if (!stream) return E_POINTER;
  stream->reset();
  if (!storage_) return kFail;
  IStream* s = nullptr;
  HRESULT hr = storage_->CreateStream(wide(name), mode, 0, 0, &s);
  if (SUCCEEDED(hr) && s) stream->reset(new IMswinStream(s));
  return hr;
}

Result IMswinStorage::OpenStorage(const char16_t* name, std::uint32_t mode,
                                  std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return E_POINTER;
  storage->reset();
  if (!storage_) return kFail;
  IStorage* s = nullptr;
  // The nulls stand for no earlier opened priority instance and no excluded elements.
  HRESULT hr = storage_->OpenStorage(wide(name), nullptr, mode, nullptr, 0, &s);
  if (SUCCEEDED(hr) && s) storage->reset(new IMswinStorage(s));
  return hr;
}

Result IMswinStorage::CreateStorage(const char16_t* name, std::uint32_t mode,
                                    std::unique_ptr<IBaseStorage>* storage) {
  if (!storage) return E_POINTER;
  storage->reset();
  if (!storage_) return kFail;
  IStorage* s = nullptr;
  HRESULT hr = storage_->CreateStorage(wide(name), mode, 0, 0, &s);
  if (SUCCEEDED(hr) && s) storage->reset(new IMswinStorage(s));
  return hr;
}

Result IMswinStorage::Commit() { return storage_ ? storage_->Commit(STGC_DEFAULT) : kFail; }
Result IMswinStorage::Revert() { return storage_ ? storage_->Revert() : kFail; }

Result IMswinStorage::MoveElementTo(const char16_t* name, IBaseStorage* destination, const char16_t* newName,
                                    std::uint8_t copy) {
  // Both ends must belong to this backend for the system to do the work. The cast also yields null
  // for a null destination, which then takes the generic route.
  auto* other = dynamic_cast<IMswinStorage*>(destination);
  if (!other) return genericMoveElementTo(name, destination, newName, copy);
  if (!storage_ || !other->storage_) return kFail;
  // Any nonzero copy keeps the source element; 0 removes it from this storage once moved.
  return storage_->MoveElementTo(wide(name), other->storage_, wide(newName), copy ? STGMOVE_COPY : STGMOVE_MOVE);
}

Result IMswinStorage::CopyTo(IBaseStorage* destination) {
  auto* other = dynamic_cast<IMswinStorage*>(destination);
  if (!other) return genericCopyTo(destination);
  if (!storage_ || !other->storage_) return kFail;
  // No interface and no name is excluded, so substorages and streams are copied along with the
  // rest.
  return storage_->CopyTo(0, nullptr, nullptr, other->storage_);
}

Result IMswinStorage::DestroyElement(const char16_t* name) {
  return storage_ ? storage_->DestroyElement(wide(name)) : kFail;
}

Result IMswinStorage::EnumElements(std::unique_ptr<IBaseEnumStorages>* enumerator) {
  if (!enumerator) return E_POINTER;
  // Made even when storage_ is null: its enumerator_ then stays null, and Next answers kFail
  // although this call returns kOk.
  auto* e = new IMswinEnumStorage(storage_);
  // A failure of either call shows only at the first Next.
  if (storage_ && SUCCEEDED(CoGetMalloc(MEMCTX_TASK, &e->allocator_))) {
    // Reached only with an allocator at hand, since Next needs it to free the names. The pointer
    // is nulled on failure because Next and the destructor both test it.
    if (FAILED(storage_->EnumElements(0, nullptr, 0, &e->enumerator_))) e->enumerator_ = nullptr;
  }
  enumerator->reset(e);
  return kOk;
}

// --- IMswinStream -------------------------------------------------------------------------------------------

IMswinStream::IMswinStream(IStream* stream) : stream_(stream) {}
IMswinStream::~IMswinStream() {
  if (stream_) stream_->Release();
}

Result IMswinStream::Read(void* buffer, std::uint32_t count, std::uint64_t* bytesRead) {
  // Cleared ahead of the checks, so an early return reports 0 bytes and not the caller's old
  // value.
  if (bytesRead) *bytesRead = 0;
  if (!stream_) return kFail;
  ULONG n = 0;
  HRESULT hr = stream_->Read(buffer, count, &n);
  // Set whatever hr says: a count below the one asked for is visible on success and failure alike.
  if (bytesRead) *bytesRead = n;
  return hr;
}

Result IMswinStream::Write(const void* buffer, std::uint32_t count, std::uint64_t* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  if (!stream_) return kFail;
  ULONG n = 0;
  HRESULT hr = stream_->Write(buffer, count, &n);
  if (bytesWritten) *bytesWritten = n;
  return hr;
}

Result IMswinStream::Seek(std::int64_t offset, std::uint32_t origin) {
  if (!stream_) return kFail;
  LARGE_INTEGER move;
  move.QuadPart = offset;
  // origin is passed through as a number, so it must carry the system's values: 0 from the start,
  // 1 from the current position, 2 from the end.
  return stream_->Seek(move, origin, nullptr);
}

Result IMswinStream::Tell(std::uint64_t* position) {
  if (!stream_) return kFail;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULARGE_INTEGER at;
  at.QuadPart = 0;
  // IStream has no call for the position alone; a move by 0 from the current place reports it and
  // leaves it unchanged.
  HRESULT hr = stream_->Seek(zero, STREAM_SEEK_CUR, &at);
  // On failure *position keeps its old value.
  if (SUCCEEDED(hr) && position) *position = at.QuadPart;
  return hr;
}

Result IMswinStream::CopyTo(IBaseStream* destination, std::uint64_t count) {
  auto* other = dynamic_cast<IMswinStream*>(destination);
  if (!other) return genericStreamCopy(this, destination, count);
  if (!stream_ || !other->stream_) return kFail;
  ULARGE_INTEGER n, read, written;
  n.QuadPart = count;
  // Copying starts at the current position of each stream and advances both. The two byte counts
  // stay here; the caller gets only the result.
  return stream_->CopyTo(other->stream_, n, &read, &written);
}

Result IMswinStream::GetSize(std::uint64_t* size) {
  if (!stream_) return kFail;
  STATSTG st{};
  // Without STATFLAG_NONAME, Stat would allocate a copy of the name that had to be freed here.
  HRESULT hr = stream_->Stat(&st, STATFLAG_NONAME);
  if (SUCCEEDED(hr) && size) *size = st.cbSize.QuadPart;
  return hr;
}

Result IMswinStream::GetTime(std::int64_t* time) {
  if (!stream_) return kFail;
  STATSTG st{};
  HRESULT hr = stream_->Stat(&st, STATFLAG_NONAME);
  // st.mtime is a FILETIME, so its halves are joined before the conversion to Unix seconds.
  if (SUCCEEDED(hr) && time) *time = unixSecondsFromFileTime(fileTimeValue(st.mtime));
  return hr;
}

// --- IMswinEnumStorage --------------------------------------------------------------------------------------

IMswinEnumStorage::IMswinEnumStorage(IStorage* storage) : storage_(storage) {}
// Releases only what EnumElements obtained, either of which may be null; storage_ is borrowed and
// stays untouched.
IMswinEnumStorage::~IMswinEnumStorage() {
  if (enumerator_) enumerator_->Release();
  if (allocator_) allocator_->Release();
}

Result IMswinEnumStorage::Next(char16_t* name, std::uint8_t* isStream, std::uint64_t* size) {
  if (!enumerator_) return kFail;
  STATSTG st{};
  HRESULT hr = enumerator_->Next(1, &st, nullptr);
  // The end of the list arrives as S_FALSE, which FAILED would let through with an empty st.
  // Callers stop at any result but kOk.
  if (hr != S_OK) return hr;
  if (name) {
    // Copies at most kEnumNameCapacity - 1 units, leaving room for the NUL, so name must offer
    // kEnumNameCapacity units. A longer name is cut; a missing one gives an empty string.
    std::size_t n = 0;
    if (st.pwcsName)
      while (n < kEnumNameCapacity - 1 && st.pwcsName[n]) {
        name[n] = static_cast<char16_t>(st.pwcsName[n]);
        ++n;
      }
    name[n] = 0;
  }
  if (size) *size = st.cbSize.LowPart;
  // Whatever is not a storage counts as a stream.
  if (isStream) *isStream = st.type == STGTY_STORAGE ? 0 : 1;
  if (st.pwcsName) {
    // The system allocates a name for each element, and it would leak on every call if kept.
    // DidAlloc answers 1 only for a block of this allocator; on any other answer the block is left
    // alone. This has to follow the copy into name above.
    if (allocator_ && allocator_->DidAlloc(st.pwcsName) == 1) allocator_->Free(st.pwcsName);
  }
  return kOk;
}

}  // namespace vanto::storage
