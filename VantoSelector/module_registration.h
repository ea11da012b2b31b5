// What DllRegisterServer and DllUnregisterServer do: the AppID script, the class script of CSelector and the
// type library, under the system default locale.
#pragma once

#include <windows.h>

namespace vanto::selector {

HRESULT registerModule();
HRESULT unregisterModule();

}  // namespace vanto::selector
