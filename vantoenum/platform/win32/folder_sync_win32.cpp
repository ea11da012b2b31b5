#include <windows.h>

#include "platform/folder_sync.h"
#include "platform/text.h"

namespace vanto::platform {

bool FolderSync::syncNative(const std::u16string& folder) {
  // A folder opens only with backup semantics; flushing it needs write access to it. Where the volume or the
  // rights refuse either, the names rest on the flush of the files themselves (see folder_sync.h).
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(asWide(folder), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  FlushFileBuffers(h);
  CloseHandle(h);
  return true;
}

}  // namespace vanto::platform
