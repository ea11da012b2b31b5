/*
 * Opens containers for reading, and streams inside them for reading or writing. openStorageByKind
 * picks the backend, Folder owns the storage it gets, and openStreamFile works out the encoding
 * from the mode and the first bytes before File reads on. readLine keeps its place in the record's
 * buffer from call to call. Failed results are kept per thread, and openStorage turns the latest
 * into a message for its caller.
 */
#include "storage/lib_storage.h"

#include <cstring>
#include <new>

#include "platform/byte_order.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "storage/fs_storage.h"
#include "storage/mswin_storage.h"
#include "storage/portable_storage.h"

namespace vanto::storage {
namespace {

// One value per thread, so that a failure on one thread never shows as another thread's last error (callers
// on several threads each work on their own objects); meaningful right after the failing call only.
thread_local std::uint32_t gLastError = 0;

constexpr std::size_t kMaxPathUnits = 260;
constexpr std::size_t kMaxFolderNameUnits = 256;

// Stops at limit, so a result equal to limit means no terminator was found in that range. The
// callers refuse that: a path of 259 units passes, one of 260 does not.
std::size_t unitCount(const char16_t* s, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

}  // namespace

namespace LibStorage {

std::uint32_t lastError() { return gLastError; }

// kFail says nothing about the cause, so the system's own code is taken instead. Call this right
// after the failure, before another system call replaces that code.
void setLastErrorFrom(Result result) {
  gLastError = result == kFail ? platform::lastError() : static_cast<std::uint32_t>(result);
}

}  // namespace LibStorage

std::unique_ptr<IBaseStorage> openStorageByKind(const char16_t* path) {
  if (!path || unitCount(path, kMaxPathUnits) >= kMaxPathUnits) return nullptr;
  std::u16string p(path);
  std::unique_ptr<IBaseStorage> storage;
  Result result;
  if (isCompoundFile(p)) {
    result = openCompoundFile(p, &storage);
  } else if (platform::isDirectory(p)) {
    storage.reset(new IFSStorage(p, kGenericRead));
    result = kOk;
  } else {
    // Whatever is neither a compound file nor a directory ends up here, a missing path included,
    // and a failure of this opener becomes the recorded error.
    result = openPortableStorage(path, &storage);
  }
  if (failed(result) || !storage) {
    LibStorage::setLastErrorFrom(failed(result) ? result : kFail);
    return nullptr;
  }
  return storage;
}

// Letters count wherever they stand in mode. rw opens an existing stream as binary, w creates an
// 8-bit text stream, wu creates one that starts with a UTF-16 mark, and r looks for the mark
// itself.
std::unique_ptr<StreamFile> openStreamFile(IBaseStorage* storage, const char16_t* name, const char* mode) {
  if (!storage || !mode) return nullptr;
  bool w = std::strchr(mode, 'w'), r = std::strchr(mode, 'r');
  bool b = std::strchr(mode, 'b'), t = std::strchr(mode, 't'), u = std::strchr(mode, 'u');
  if (int(b) + int(t) + int(u) > 1) return nullptr;
  if (!r && !w) return nullptr;
  if (r && w) {
    if (t || u) return nullptr;
    b = true;
  } else if (!b && !t && !u) {
    t = true;
  }
  // Text opened for reading alone looks for a byte-order mark and falls back to 8-bit text.
  if (r && !w && t) {
    t = false;
    u = true;
  }
  std::unique_ptr<StreamFile> file(new (std::nothrow) StreamFile());
  if (!file) return nullptr;

  Result result;
  if (r && w) result = storage->OpenStream(name, kModeReadWrite, &file->stream);
  else if (w) result = storage->CreateStream(name, kModeCreateReadWrite, &file->stream);
  else result = storage->OpenStream(name, kModeRead, &file->stream);
  if (failed(result) || !file->stream) {
    LibStorage::setLastErrorFrom(failed(result) ? result : kFail);
    return nullptr;
  }

  int flags = b ? StreamFile::kBinary : StreamFile::kText;
  if (r && !w && u) {
    unsigned char mark[2] = {0, 0};
    std::uint64_t got = 0;
    file->stream->Read(mark, 2, &got);
    if (got == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
      flags = StreamFile::kUtf16Text;
    } else {
      // No mark: the bytes read belong to the text, so the stream goes back to its start. With a
      // mark it stays at byte 2, and the reader does not see the mark.
      file->filled = 0;
      file->position = 0;
      Result rewind = file->stream->Seek(0, kSeekSet);
      if (failed(rewind)) LibStorage::setLastErrorFrom(rewind);
      flags = StreamFile::kText;
    }
  } else if (w && !r && u) {
    static const unsigned char kMark[2] = {0xFF, 0xFE};
    std::uint64_t written = 0;
    result = file->stream->Write(kMark, 2, &written);
    if (failed(result) || written != 2) {
      LibStorage::setLastErrorFrom(failed(result) ? result : kFail);
      return nullptr;
    }
    flags = StreamFile::kUtf16Text;
  }
  file->flags = flags;
  file->parent = storage;
  return file;
}

namespace LibStorage {

// --- Folder -------------------------------------------------------------------------------------------------

Folder::Folder(std::unique_ptr<IBaseStorage> storage) : storage_(std::move(storage)) {}
Folder::~Folder() = default;
// Works only on an object created with new, as make_unique does, and no longer held by a
// unique_ptr, which would delete it again.
void Folder::release() { delete this; }

std::unique_ptr<File> Folder::openFile(const char16_t* name) {
  std::unique_ptr<StreamFile> record = openStreamFile(storage_.get(), name, "r");
  if (!record) return nullptr;
  return std::make_unique<File>(std::move(record));
}

std::unique_ptr<Folder> Folder::openFolder(const char16_t* name) {
  if (!name || !storage_ || unitCount(name, kMaxFolderNameUnits) >= kMaxFolderNameUnits) return nullptr;
  std::unique_ptr<IBaseStorage> sub;
  Result result = storage_->OpenStorage(name, kModeRead, &sub);
  if (failed(result) || !sub) {
    setLastErrorFrom(failed(result) ? result : kFail);
    return nullptr;
  }
  return std::make_unique<Folder>(std::move(sub));
}

// --- File ---------------------------------------------------------------------------------------------------

File::File(std::unique_ptr<StreamFile> record) : record_(std::move(record)) {}
File::~File() = default;
void File::release() { delete this; }

// Bypasses the buffer that readLine fills, so after a readLine it goes on from the end of the last
// fill, not from the end of the line.
std::uint64_t File::read(void* buffer, std::uint64_t count) {
  if (count == 0 || !record_ || !record_->stream) return 0;
  std::uint64_t got = 0;
  Result result = record_->stream->Read(buffer, static_cast<std::uint32_t>(count), &got);
  if (failed(result)) {
    setLastErrorFrom(result);
    return 0;
  }
  return got > count ? count : got;
}

// Returns one line with its line feed kept and carriage returns dropped. With count 4, the text
// ab, CR, LF, cd gives ab plus LF, then cd. A line longer than count - 1 units comes in pieces
// over several calls.
char16_t* File::readLine(char16_t* buffer, std::uint64_t count) {
  StreamFile* f = record_.get();
  if (!f || !buffer || count < 2 || f->position == -1) return nullptr;
  const bool wide = f->flags == StreamFile::kUtf16Text;
  std::uint64_t n = 0;
  while (n < count - 1) {
    // In a UTF-16 file a lone byte at the end of a fill holds no unit: it is dropped.
    std::int32_t usable = wide ? (f->filled & ~1) : f->filled;
    if (f->position >= usable) {
      // filled is 0 before the first fill. A full buffer may have more behind it, so it leads to
      // another Read, and an exact fit ends with a Read of 0 bytes.
      if (f->filled != 0 && f->filled != StreamFile::kBufferSize) {
        // The previous fill was short, so the stream has ended.
        f->filled = 0;
        // Position -1 makes later calls return null at once; units gathered in this call are still
        // returned below.
        f->position = -1;
        break;
      }
      std::uint64_t got = 0;
      f->stream->Read(f->buffer, StreamFile::kBufferSize, &got);
      f->position = 0;
      f->filled = static_cast<std::int32_t>(got > StreamFile::kBufferSize ? StreamFile::kBufferSize : got);
      if (f->filled == 0) {
        f->position = -1;
        break;
      }
      continue;
    }
    if (wide) {
      // position counts bytes and index counts units: a line feed at index 2 leaves position at 6.
      std::int32_t index = f->position / 2;
      for (; index < f->filled / 2 && n < count - 1; ++index) {
        const char16_t c = platform::loadLe16(f->buffer + 2 * index);
        if (c == u'\r') continue;
        buffer[n++] = c;
        if (c == u'\n') {
          buffer[n] = 0;
          f->position = (index + 1) * 2;
          return buffer;
        }
      }
      f->position = index * 2;
    } else {
      std::int32_t index = f->position;
      for (; index < f->filled && n < count - 1; ++index) {
        unsigned char c = f->buffer[index];
        if (c == 13) continue;
        // Bytes become the unit of the same value, as the default locale maps them.
        buffer[n++] = static_cast<char16_t>(c);
        if (c == 10) {
          buffer[n] = 0;
          f->position = index + 1;
          return buffer;
        }
      }
      f->position = index;
    }
  }
  buffer[n] = 0;
  return n > 0 ? buffer : nullptr;
}

// --- openStorage --------------------------------------------------------------------------------------------

std::unique_ptr<Folder> openStorage(const char16_t* path, std::uint64_t* capacity, char16_t* message) {
  std::unique_ptr<IBaseStorage> storage = openStorageByKind(path);
  if (storage) return std::make_unique<Folder>(std::move(storage));
  // A null capacity is passed as 0, for which formatErrorText returns without touching message.
  formatErrorText(capacity ? *capacity : 0, message, gLastError, path);
  return nullptr;
}

}  // namespace LibStorage
}  // namespace vanto::storage
