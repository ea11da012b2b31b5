/*
 * Opens the process token for querying, the only right needed here, and reads its elevation flag;
 * UniqueHandle closes the token on all return paths.
 */
#include "registration/elevation.h"

#include <windows.h>

#include "platform/win32/unique_handle.h"

namespace vanto::registration {

bool isProcessElevated() noexcept {
  platform::win32::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return false;
  return elevation.TokenIsElevated != 0;
}

}  // namespace vanto::registration
