// Runs a parsed registry script against the real registry.
//
// Register mode: each key is opened, or created when missing; a ForceRemove key is first deleted with its whole
// tree and then created afresh; a Delete key is deleted. The key's default value and named values are then set.
// Unregister mode: a NoRemove key is only descended into; every other key is deleted with all its subkeys.
// A key that is already gone is no error. The first failing registry call ends the run with its code.
#pragma once

#include <windows.h>

#include <string>

#include "com/registry_script.h"

namespace vanto::selector::com {

enum class RegistryScriptMode { Register, Unregister };

// Parses the whole script before touching the registry: a script that does not parse writes nothing and gives
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
HRESULT runRegistryScript(const std::u16string& text, const RegistryReplacements& replacements,
                          RegistryScriptMode mode);

HRESULT runRegistryScript(const RegistryScript& script, RegistryScriptMode mode);

}  // namespace vanto::selector::com
