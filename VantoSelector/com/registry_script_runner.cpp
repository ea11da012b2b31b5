/*
 * Applies a script tree to the registry, or takes it away again. Both directions walk the tree
 * recursively, with each open key serving as the parent of its subkeys, and pass the first failing
 * status straight up to be turned into an HRESULT. Nothing is rolled back: changes made before a
 * failure remain.
 */
#include "com/registry_script_runner.h"

#include "platform/text.h"
#include "platform/win32/registry_key.h"

namespace vanto::selector::com {

namespace {

using platform::asWide;
using platform::win32::RegistryKey;

HKEY rootHandle(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryRoot::Users: return HKEY_USERS;
    case RegistryRoot::CurrentConfig: return HKEY_CURRENT_CONFIG;
  }
  return HKEY_CLASSES_ROOT;
}

bool isGone(LONG status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// A missing key counts as deleted, so ForceRemove works on a first registration and unregistering
// twice succeeds.
LONG deleteTree(HKEY parent, const std::u16string& name) {
  LONG status = RegDeleteTreeW(parent, asWide(name));
  return isGone(status) ? ERROR_SUCCESS : status;
}

LONG setValue(HKEY key, const wchar_t* name, const RegistryValue& value) {
  if (value.type == RegistryValueType::Dword) {
    DWORD data = value.number;
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  }
  // REG_SZ data is counted in bytes with its terminator: "abc" gives (3 + 1) * 2 = 8.
  const DWORD bytes = static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(asWide(value.text)), bytes);
}

// The key is created before its values and subkeys, which need its handle. Delete returns early,
// so any values or subkeys listed under such a key are ignored.
LONG registerKey(HKEY parent, const RegistryScriptKey& key) {
  if (key.removal == RegistryScriptKey::Removal::Delete) return deleteTree(parent, key.name);
  if (key.removal == RegistryScriptKey::Removal::ForceRemove) {
    LONG status = deleteTree(parent, key.name);
    if (status != ERROR_SUCCESS) return status;
  }
  RegistryKey k;
  LONG status = k.create(parent, asWide(key.name), KEY_READ | KEY_WRITE);
  if (status != ERROR_SUCCESS) return status;
  if (key.defaultValue) {
    // A null name addresses the key's default value.
    status = setValue(k.get(), nullptr, *key.defaultValue);
    if (status != ERROR_SUCCESS) return status;
  }
  for (const auto& [name, value] : key.values) {
    status = setValue(k.get(), asWide(name), value);
    if (status != ERROR_SUCCESS) return status;
  }
  for (const auto& sub : key.subkeys) {
    status = registerKey(k.get(), sub);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

LONG unregisterKey(HKEY parent, const RegistryScriptKey& key) {
  // Registration creates nothing for a Delete key, so there is nothing to take back.
  if (key.removal == RegistryScriptKey::Removal::Delete) return ERROR_SUCCESS;
  // Normal and ForceRemove keys go as whole trees, including entries the script does not list.
  // Only a NoRemove key needs the walk below, as it stays while its listed subkeys are treated one
  // by one.
  if (key.removal != RegistryScriptKey::Removal::NoRemove) return deleteTree(parent, key.name);
  RegistryKey k;
  LONG status = k.open(parent, asWide(key.name), KEY_READ | KEY_WRITE);
  if (isGone(status)) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  // Children before parents: the subkeys go in reverse script order.
  for (auto it = key.subkeys.rbegin(); it != key.subkeys.rend(); ++it) {
    status = unregisterKey(k.get(), *it);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Keys within a block are undone in reverse order, while the blocks themselves run in script order
// in both modes.
HRESULT runRegistryScript(const RegistryScript& script, RegistryScriptMode mode) {
  for (const auto& block : script.roots) {
    HKEY root = rootHandle(block.root);
    if (mode == RegistryScriptMode::Register) {
      for (const auto& key : block.keys) {
        LONG status = registerKey(root, key);
        // Wraps the Win32 code: ERROR_ACCESS_DENIED, 5, becomes 0x80070005.
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
      }
    } else {
      for (auto it = block.keys.rbegin(); it != block.keys.rend(); ++it) {
        LONG status = unregisterKey(root, *it);
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
      }
    }
  }
  return S_OK;
}

HRESULT runRegistryScript(const std::u16string& text, const RegistryReplacements& replacements,
                          RegistryScriptMode mode) {
  RegistryScriptParseResult parsed = parseRegistryScript(text, replacements);
  // The parser's own error and offset are not passed on; a caller who needs them has to parse the
  // text itself.
  if (!parsed.ok()) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return runRegistryScript(parsed.script, mode);
}

}  // namespace vanto::selector::com
