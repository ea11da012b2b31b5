/*
 * Retries process creation with growing pauses, using the error code of the failed attempt to
 * decide whether another try makes sense.
 */
#include "platform/win32/process_start.h"

namespace vanto::platform::win32 {

bool isPassingProcessStartFailure(DWORD error) {
  switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_INTERNAL_ERROR:
      return true;
    default:
      return false;
  }
}

// The pauses are 25, 50, 100 and 200 ms; none follows the fifth attempt. The attempt must leave
// its error in GetLastError, which is read before anything else can change it.
bool startProcess(const std::function<bool()>& attempt) {
  DWORD wait = kProcessStartFirstWaitMs;
  for (int i = 1;; ++i) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    if (i == kProcessStartAttempts || !isPassingProcessStartFailure(error)) return false;
    Sleep(wait);
    wait *= 2;
  }
}

}  // namespace vanto::platform::win32
