#include <windows.h>

#include <cstdint>

#include "platform/file_hold.h"
#include "platform/filesystem.h"
#include "platform/full_path.h"
#include "platform/text.h"

namespace vanto::platform {
namespace {

// The gate of one path: a named mutex of the session, named after the path's full, upper-cased form (Windows
// compares names without case), taken around every open of a holder and around a replacement. Two paths that
// give the same hash share a gate, which only makes them wait for each other. The system releases the mutex of
// a process that dies holding it (the next waiter gets it abandoned, which is still a grant).
class Gate {
 public:
  explicit Gate(const std::u16string& path) {
    std::u16string name = fullPath(path, 32767);
    if (!name.empty()) CharUpperBuffW(reinterpret_cast<wchar_t*>(&name[0]), static_cast<DWORD>(name.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
    for (char16_t c : name) {
      hash ^= static_cast<std::uint16_t>(c);
      hash *= 1099511628211ull;
    }
    wchar_t mutexName[64] = L"Local\\vanto-filedb-hold-";
    std::size_t at = wcslen(mutexName);
    for (int shift = 60; shift >= 0; shift -= 4) mutexName[at++] = L"0123456789abcdef"[(hash >> shift) & 15];
    mutexName[at] = 0;
    mutex_ = CreateMutexW(nullptr, FALSE, mutexName);
    // Without the gate (no mutex could be made) an open still has its sharing mode; only the replacement's gap
    // is then unguarded.
    if (mutex_) {
      const DWORD r = WaitForSingleObject(mutex_, INFINITE);
      owned_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
  }
  ~Gate() {
    const DWORD saved = GetLastError();  // the cause of a failed open outlives the gate
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
    SetLastError(saved);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

}  // namespace

bool FileHold::open(File* file, const std::u16string& path, FileAccess access, FileCreation creation) {
  Gate gate(path);
  return file->open(path, access, creation, FileSharing::DenyWrite);
}

bool FileHold::replace(File* file, const std::u16string& from, const std::u16string& to) {
  // No opener of the path gets between the close of the old file and the open of the new one: each waits at the
  // gate, then finds the new file held (a sharing violation) as it would have found the old one.
  Gate gate(to);
  file->close();
  const bool replaced = replaceFile(from, to);
  const DWORD cause = GetLastError();
  if (!file->open(to, FileAccess::ReadWrite, FileCreation::OpenExisting, FileSharing::DenyWrite)) return false;
  SetLastError(cause);
  return replaced;
}

}  // namespace vanto::platform
