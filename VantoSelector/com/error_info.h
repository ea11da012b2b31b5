// COM error information of a failed method: one error object per failure whose description is the failure text
// and whose GUID is the interface's IID; source, help file and help context stay unset.
#pragma once

#include <windows.h>

#include <string>

namespace vanto::selector::com {

// Installs the error object as the calling thread's error information. When no error object can be made,
// nothing is set; the caller's return code is unchanged either way.
void reportError(REFIID iid, const std::wstring& text);

}  // namespace vanto::selector::com
