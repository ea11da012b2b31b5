/*
 * Uses errno itself as the platform's error code. It belongs to the calling thread and lasts only
 * until a later call sets it, so callers that clean up after a failure save and restore it.
 */
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/text.h"

namespace vanto::platform {

ErrorCode lastError() { return static_cast<ErrorCode>(errno); }
void setLastError(ErrorCode code) { errno = static_cast<int>(code); }

std::u16string systemMessage(ErrorCode code) {
  char buffer[256];
  // The GNU variant may return a static string instead of filling the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return fromUtf8(text ? text : "");
}

ErrorCode errorFileNotFound() { return ENOENT; }
ErrorCode errorPathNotFound() { return ENOENT; }
ErrorCode errorAccessDenied() { return EACCES; }
ErrorCode errorFileExists() { return EEXIST; }
ErrorCode errorInvalidParameter() { return EINVAL; }
ErrorCode errorDiskFull() { return ENOSPC; }
ErrorCode errorNotRegularFile() { return ENXIO; }
// The value flock leaves with LOCK_NB when a conflicting lock is held, so a refused DenyWrite open
// needs no translation.
ErrorCode errorSharingViolation() { return EWOULDBLOCK; }
ErrorCode errorNegativeSeek() { return EINVAL; }

}  // namespace vanto::platform
