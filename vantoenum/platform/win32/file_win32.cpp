/*
 * Implements File on a Win32 handle, passing an explicit offset with each read and write so that
 * callers need not manage a file pointer. A write, growth or resize first asks the fault seam
 * whether to fail, then calls its beforeChange hook, then reports to the power loss trace, and
 * only then reaches the system. A sync is reported after it has succeeded, because the record
 * states that the content is on disk. One File owns one handle, and INVALID_HANDLE_VALUE means
 * that it has none.
 */
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/power_loss_trace.h"
#include "platform/text.h"

namespace vanto::platform {
namespace {

HANDLE asHandle(void* h) { return static_cast<HANDLE>(h); }
// The handle's value identifies the file in the trace from its open to its close; the system may
// give the same value to a later open.
std::uint64_t traceId(void* h) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)); }

// Splits the offset into two 32-bit halves: 0x100000002 gives Offset 2 and OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// ReadFile and WriteFile take 32-bit counts; larger requests go in pieces.
constexpr std::size_t kMaxChunk = 1u << 30;

}  // namespace

File::~File() { close(); }

// The source is emptied so that its destructor does not close the handle now owned here.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }

File& File::operator=(File&& other) noexcept {
  // Without this test a self-assignment would close the handle and then keep its dead value.
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

bool File::open(const std::u16string& path, FileAccess access, FileCreation creation, FileSharing sharing) {
  // Whatever was open is closed first, so after a failed open the File holds no handle.
  close();
  DWORD disposition = OPEN_EXISTING;
  switch (creation) {
    case FileCreation::OpenExisting: disposition = OPEN_EXISTING; break;
    case FileCreation::OpenAlways: disposition = OPEN_ALWAYS; break;
    case FileCreation::CreateAlways: disposition = CREATE_ALWAYS; break;
    case FileCreation::CreateNew: disposition = CREATE_NEW; break;
  }
  DWORD rights = GENERIC_READ;
  switch (access) {
    case FileAccess::Read: rights = GENERIC_READ; break;
    case FileAccess::ReadWrite: rights = GENERIC_READ | GENERIC_WRITE; break;
    case FileAccess::Write: rights = GENERIC_WRITE; break;
  }
  // DenyWrite still admits other readers, but no one who asks for write or delete access; the open
  // itself fails while another handle has write access.
  const DWORD share =
      sharing == FileSharing::DenyWrite ? FILE_SHARE_READ : (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  const bool traced = powerloss::recording() && access != FileAccess::Read;
  // Has to be asked before CreateFileW, which may create the name itself.
  const bool existed = traced && pathExists(path);
  HANDLE h = CreateFileW(asWide(path), rights, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  if (traced) powerloss::opened(traceId(h), path, existed, creation == FileCreation::CreateAlways);
  return true;
}

void File::close() {
  if (handle_ != INVALID_HANDLE_VALUE) {
    // Reported while the handle is still open: once closed, its value could already belong to
    // another file.
    powerloss::closed(traceId(handle_));
    CloseHandle(asHandle(handle_));
    handle_ = INVALID_HANDLE_VALUE;
  }
}

bool File::isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

// A short read at the end of the file is a success, so callers must look at *got: 100 bytes asked
// at offset 950 of a 1000-byte file give true and 50.
bool File::readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const {
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < size) {
    DWORD want = static_cast<DWORD>(size - done < kMaxChunk ? size - done : kMaxChunk);
    DWORD n = 0;
    OVERLAPPED o = at(offset + done);
    if (!ReadFile(asHandle(handle_), out + done, want, &n, &o)) {
      // With an explicit offset, a read starting at or beyond the end fails with this error
      // instead of returning zero bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      if (got) *got = done;
      return false;
    }
    if (n == 0) break;
    done += n;
  }
  if (got) *got = done;
  return true;
}

bool File::readScattered(std::uint64_t offset, const ReadPiece* pieces, std::size_t count, std::size_t* got) const {
  // ReadFileScatter wants whole pages of an unbuffered file: the bytes are read in one piece and handed out.
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].size;
  std::vector<char> bytes(total);
  std::size_t read = 0;
  const bool ok = readAt(offset, bytes.data(), total, &read);
  std::size_t at = 0;
  // Fills the pieces in order until the bytes run out: with three pieces of 4 and 6 bytes read,
  // they get 4, 2 and none. After a failed read, the bytes that did arrive are still handed out.
  for (std::size_t i = 0; i < count && at < read; ++i) {
    const std::size_t n = pieces[i].size < read - at ? pieces[i].size : read - at;
    std::memcpy(pieces[i].buffer, bytes.data() + at, n);
    at += n;
  }
  if (got) *got = read;
  return ok;
}

namespace {

// Writes all size bytes at offset (from zeros when buffer is null); GetLastError tells why not.
bool writeFully(HANDLE handle, std::uint64_t offset, const void* buffer, std::size_t size) {
  static const char kZeros[65536] = {};
  std::size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < size) {
    const std::size_t left = size - done;
    const char* from = in ? in + done : kZeros;
    // Zeros come from the start of kZeros each time, so a piece may not exceed that array: 150000
    // zero bytes go as 65536, 65536 and 18928.
    std::size_t most = in ? kMaxChunk : sizeof kZeros;
    DWORD want = static_cast<DWORD>(left < most ? left : most);
    DWORD n = 0;
    OVERLAPPED o = at(offset + done);
    if (!WriteFile(handle, from, want, &n, &o)) return false;
    // A write that succeeds without progress would repeat forever; it is reported as a full disk
    // so that the caller finds a cause.
    if (n == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    done += n;
  }
  faults::afterWrite();
  return true;
}

bool setLength(HANDLE handle, std::uint64_t length) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return SetFileInformationByHandle(handle, FileEndOfFileInfo, &info, sizeof info) != 0;
}

}  // namespace

bool File::writeAt(std::uint64_t offset, const void* buffer, std::size_t size) const {
  if (faults::shouldFail(faults::Point::Write)) return false;
  // The hook receives the size by pointer, so it must run before the trace and the write, which
  // both use the value it leaves.
  faults::beforeChange(faults::Point::Write, &size);
  powerloss::wrote(traceId(handle_), offset, buffer, size);
  return writeFully(asHandle(handle_), offset, buffer, size);
}

bool File::extend(std::uint64_t end, const void* buffer, std::size_t size) const {
  if (faults::shouldFail(faults::Point::Grow) || faults::shouldFail(faults::Point::Write)) return false;
  faults::beforeChange(faults::Point::Write, &size);
  powerloss::wrote(traceId(handle_), end, buffer, size);
  if (writeFully(asHandle(handle_), end, buffer, size)) return true;
  const DWORD saved = GetLastError();
  // Cuts off what a partial write has added, so end must be the file's length before the call. The
  // cause of the failure is saved around this, since setting the length may replace the last
  // error.
  setLength(asHandle(handle_), end);
  SetLastError(saved);
  return false;
}

bool File::size(std::uint64_t* result) const {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(asHandle(handle_), &s)) return false;
  *result = static_cast<std::uint64_t>(s.QuadPart);
  return true;
}

bool File::resize(std::uint64_t length) const {
  if (faults::shouldFail(faults::Point::Grow)) return false;
  faults::beforeChange(faults::Point::Grow, nullptr);
  powerloss::resized(traceId(handle_), length);
  return setLength(asHandle(handle_), length);
}

bool File::sync() const {
  if (faults::shouldFail(faults::Point::Sync)) return false;
  faults::beforeChange(faults::Point::Sync, nullptr);
  // A failed flush leaves no Sync record, so the trace does not promise content that may not be on
  // disk.
  if (!FlushFileBuffers(asHandle(handle_))) return false;
  powerloss::synced(traceId(handle_));
  return true;
}

// Windows has one way to force a file to disk.
bool File::syncData() const { return sync(); }

// Joins the two 32-bit halves of the FILETIME into one count of 100 ns units since 1601, the scale
// currentFileTime uses.
bool File::lastWriteTime(std::uint64_t* fileTime) const {
  FILETIME t;
  if (!GetFileTime(asHandle(handle_), nullptr, nullptr, &t)) return false;
  *fileTime = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return true;
}

}  // namespace vanto::platform
