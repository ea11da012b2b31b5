#include <windows.h>

#include "platform/error.h"
#include "platform/text.h"

namespace vanto::platform {

ErrorCode lastError() { return static_cast<ErrorCode>(GetLastError()); }
void setLastError(ErrorCode code) { SetLastError(code); }

std::u16string systemMessage(ErrorCode code) {
  // Inserts are left as written: a text that names more inserts than a caller could pass would otherwise make
  // FormatMessageW read arguments that were never passed.
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || !text) return {};
  std::u16string result = fromWide(text, n);
  LocalFree(text);
  return result;
}

ErrorCode errorFileNotFound() { return ERROR_FILE_NOT_FOUND; }
ErrorCode errorPathNotFound() { return ERROR_PATH_NOT_FOUND; }
ErrorCode errorAccessDenied() { return ERROR_ACCESS_DENIED; }
ErrorCode errorFileExists() { return ERROR_FILE_EXISTS; }
ErrorCode errorInvalidParameter() { return ERROR_INVALID_PARAMETER; }
ErrorCode errorDiskFull() { return ERROR_DISK_FULL; }
ErrorCode errorNotRegularFile() { return ERROR_BAD_DEVICE; }
ErrorCode errorSharingViolation() { return ERROR_SHARING_VIOLATION; }
ErrorCode errorNegativeSeek() { return ERROR_NEGATIVE_SEEK; }

}  // namespace vanto::platform
