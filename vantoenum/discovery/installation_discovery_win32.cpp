/*
 * Builds the list of installations from two sources. Subkey names below the registry roots are
 * matched against the key name patterns, and the Folder value of a match becomes the record's
 * path; after that, the directories below three shell folders are tried as candidates. In both
 * cases analyseInstallationFolder decides whether the record is kept and fills in its release, so
 * the path must be set before that call. All results go into one vector, which makes the order of
 * the two tables the order of the list.
 */
#include <windows.h>
#include <shlobj.h>

#include <cwchar>

#include "discovery/installation_discovery.h"
#include "discovery/installation_folder_analysis.h"
#include "discovery/key_name_matching.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "platform/win32/registry_key.h"

namespace vanto::discovery {
namespace {

using platform::win32::RegistryKey;

struct RegistryRoot {
  const wchar_t* path;
  // Joined to the access mask for the root and again for its subkeys. Both opens need the same
  // view, or the Folder value would be sought in another part of the registry than the name came
  // from.
  REGSAM view;
};

constexpr RegistryRoot kRoots[] = {
    {L"SOFTWARE\\Quorvex", KEY_WOW64_64KEY},
    {L"SOFTWARE\\Quorvex", KEY_WOW64_32KEY},
    {L"SOFTWARE\\VANTO", KEY_WOW64_64KEY},
    {L"SOFTWARE\\VANTO", KEY_WOW64_32KEY},
};

// In a 32-bit process on 64-bit Windows the last two name the same folder, so a copy there is
// listed twice.
constexpr int kShellFolders[] = {CSIDL_LOCAL_APPDATA, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86};

constexpr DWORD kKeyNameCapacity = 255;     // characters, terminator included
constexpr DWORD kFolderValueBytes = 520;    // 260 UTF-16 units, terminator included

// The "Folder" value of an installation key, when it is a REG_SZ that fits the buffer.
bool readFolderValue(const RegistryRoot& root, const std::u16string& name, std::u16string& folder) {
  std::u16string subkey = platform::fromWide(root.path) + u"\\" + name;
  RegistryKey key;
  if (key.open(HKEY_LOCAL_MACHINE, platform::asWide(subkey), KEY_READ | root.view) != ERROR_SUCCESS) return false;
  wchar_t buffer[kFolderValueBytes / sizeof(wchar_t) + 1] = {};
  DWORD type = 0;
  DWORD bytes = kFolderValueBytes;
  LONG status = RegQueryValueExW(key.get(), L"Folder", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  // The value need not carry its terminator; the spare unit past the 520 bytes keeps the buffer terminated.
  size_t units = bytes / sizeof(wchar_t);
  size_t n = 0;
  while (n < units && buffer[n] != 0) ++n;
  folder = platform::fromWide(buffer, n);
  return true;
}

// Matches one subkey name; on success the record has isViewer and path set.
bool matchSubkey(const RegistryRoot& root, const std::u16string& name, InstallationRecord& record) {
  for (const KeyNamePattern& pattern : kKeyNamePatterns) {
    if (!keyNameMatches(name, pattern)) continue;
    record.isViewer = pattern.isViewer;
    std::u16string folder;
    // No other pattern can fit the same name exactly, so a key without a readable folder ends up
    // refused. The isViewer value already set does no harm, as the caller drops the record.
    if (!readFolderValue(root, name, folder)) continue;
    // The analysis appends names that start with a backslash: "C:\Vanto\" is cut to "C:\Vanto",
    // which later gives "C:\Vanto\Bin\libvanto3.dll".
    if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    record.path = folder;
    return true;
  }
  return false;
}

void enumerateRoot(const RegistryRoot& root, std::vector<InstallationRecord>& out) {
  RegistryKey key;
  if (key.open(HKEY_LOCAL_MACHINE, root.path, KEY_READ | root.view) != ERROR_SUCCESS) return;
  DWORD subkeys = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    subkeys = 0;
  for (DWORD index = 0; index < subkeys; ++index) {
    wchar_t name[kKeyNameCapacity];
    DWORD length = kKeyNameCapacity;
    // On success length has changed from the capacity to the number of characters without the
    // terminator, which is the count fromWide needs. A subkey that cannot be read is passed over
    // and the others are still visited.
    if (RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    InstallationRecord record;
    if (!matchSubkey(root, platform::fromWide(name, length), record)) continue;
    if (analyseInstallationFolder(record)) out.push_back(record);
  }
}

void scanInstallFreeFolder(const std::u16string& shellFolder, std::vector<InstallationRecord>& out) {
  const std::u16string folder = shellFolder + u"\\VANTO\\LIX\\Vanto";
  platform::listDirectory(folder, [&](const platform::DirectoryEntry& entry) {
    if (!entry.isDirectory) return true;
    InstallationRecord record;
    record.path = folder + u"\\" + entry.name;
    if (analyseInstallationFolder(record)) {
      // No key name tells what kind of copy this is, and the analysis leaves both flags alone, so
      // they are set here.
      record.isViewer = false;
      record.isInstallFree = true;
      out.push_back(record);
    }
    return true;
  });
}

}  // namespace

std::vector<InstallationRecord> discoverInstallations() {
  std::vector<InstallationRecord> found;
  try {
    for (const RegistryRoot& root : kRoots) enumerateRoot(root, found);
    for (int csidl : kShellFolders) {
      wchar_t path[MAX_PATH] = {};
      // A shell folder that cannot be resolved is skipped without giving up the remaining ones.
      if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path))) continue;
      scanInstallFreeFolder(platform::fromWide(path), found);
    }
  } catch (...) {
    // Out of memory is the only thing that can raise here; keep what was found.
  }
  return found;
}

}  // namespace vanto::discovery
