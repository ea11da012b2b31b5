/*
 * Turns a type library's attributes into the strings and access mask of its registry entries, and
 * cuts the folder from a path; it works on values only and calls no registry function.
 */
#include "registration/type_library_record.h"

#include "platform/ascii_text.h"

namespace vanto::registration {
namespace {

std::u16string decimal(unsigned value) {
  std::u16string digits;
  // The digit is produced before the test, so 0 gives "0" and not an empty string.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value);
  return digits;
}

}  // namespace

TypeLibraryRecord makeTypeLibraryRecord(const std::u16string& fullPath, const std::u16string& libidText,
                                        int systemKind, unsigned majorVersion, unsigned minorVersion) {
  TypeLibraryRecord record;
  record.path = fullPath;
  record.libid = u"{";
  record.libid += platform::lowerAscii(libidText);
  record.libid += u"}";
  record.version = decimal(majorVersion) + u"." + decimal(minorVersion);
  record.access = kKeyReadWrite;
  // Any other system kind keeps the bare read-write mask and an empty name and platform; win64
  // gives 0x2001F | 0x100 = 0x2011F.
  if (systemKind == kSysWin64) {
    record.access |= kKeyWow6464Key;
    record.name = u"Vanto x64 Excel Object Library";
    record.platform = u"win64";
  } else if (systemKind == kSysWin32) {
    record.access |= kKeyWow6432Key;
    record.name = u"Vanto x86 Excel Object Library";
    record.platform = u"win32";
  }
  return record;
}

bool folderOfPath(const std::u16string& path, std::u16string& folder) {
  const std::size_t cut = path.rfind(u'\\');
  if (cut == std::u16string::npos) return false;
  folder = path.substr(0, cut);
  return true;
}

}  // namespace vanto::registration
