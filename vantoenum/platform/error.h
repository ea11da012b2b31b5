// Operating-system error codes and their texts.
#pragma once

#include <cstdint>
#include <string>

namespace vanto::platform {

// A native error code: GetLastError() on Windows, errno on POSIX systems. 0 means no error.
using ErrorCode = std::uint32_t;

// The calling thread's last native error.
ErrorCode lastError();
void setLastError(ErrorCode code);

// The system's own text for a code (FormatMessageW on Windows, strerror elsewhere) exactly as the system gives
// it, inserts such as "%1" and the closing line break included; empty when the system has no text for it.
std::u16string systemMessage(ErrorCode code);
// systemMessage without the closing line break and blanks.
std::u16string errorText(ErrorCode code);

// Portable names for the few codes that callers test for.
ErrorCode errorFileNotFound();
ErrorCode errorPathNotFound();
ErrorCode errorAccessDenied();
ErrorCode errorFileExists();
ErrorCode errorInvalidParameter();
ErrorCode errorDiskFull();
// A path that names neither a regular file nor a folder (a FIFO, a device), where file contents were asked for.
ErrorCode errorNotRegularFile();
ErrorCode errorNegativeSeek();
// A file that another opener holds with a sharing mode that refuses this open (platform/file_hold.h).
ErrorCode errorSharingViolation();

}  // namespace vanto::platform
