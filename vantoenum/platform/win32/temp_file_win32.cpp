#include <windows.h>

#include "platform/power_loss_trace.h"
#include "platform/temp_file.h"
#include "platform/text.h"

namespace vanto::platform {

std::u16string composeTempFileName(const std::u16string& folder, const std::u16string& prefix, std::uint32_t unique) {
  wchar_t buffer[MAX_PATH + 1];
  if (GetTempFileNameW(asWide(folder), asWide(prefix), unique, buffer) == 0) return std::u16string();
  return fromWide(buffer);
}

std::uint32_t createTempFileName(const std::u16string& folder, const std::u16string& prefix) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT unique = GetTempFileNameW(asWide(folder), asWide(prefix), 0, buffer);
  if (unique != 0) powerloss::created(fromWide(buffer));
  return unique;
}

}  // namespace vanto::platform
