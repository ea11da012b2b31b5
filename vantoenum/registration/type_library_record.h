// The registration record of a type library: what is written, and into which registry view.
#pragma once

#include <cstdint>
#include <string>

namespace vanto::registration {

// System kinds of a type library's attributes (the SYSKIND values).
enum TypeLibrarySystemKind : int { kSysWin16 = 0, kSysWin32 = 1, kSysMac = 2, kSysWin64 = 3 };

struct TypeLibraryRecord {
  std::uint32_t access = 0;  // KEY_READ | KEY_WRITE, plus the registry view flag of the library's platform
  std::u16string path;       // full path of the library file
  std::u16string libid;      // "{...}" in lower-case hexadecimal
  std::u16string version;    // "major.minor" in plain decimal
  std::u16string name;       // display name, fixed per platform
  std::u16string platform;   // "win32", "win64", or empty for any other system kind
};

constexpr std::uint32_t kKeyReadWrite = 0x2001F;
constexpr std::uint32_t kKeyWow6464Key = 0x100;
constexpr std::uint32_t kKeyWow6432Key = 0x200;

// Fills a record from the library's attributes. libidText is the LIBID as the system writes it without braces;
// it is lowered here so that the key name does not depend on how it was written.
TypeLibraryRecord makeTypeLibraryRecord(const std::u16string& fullPath, const std::u16string& libidText,
                                        int systemKind, unsigned majorVersion, unsigned minorVersion);

// The folder of a path: the text before its last backslash. False when there is no backslash.
bool folderOfPath(const std::u16string& path, std::u16string& folder);

}  // namespace vanto::registration
