/*
 * Turns an installation record into a map of text values, writing numbers through its own decimal
 * conversion and flags as fixed words.
 */
#include "discovery/property_encoding.h"

namespace vanto::discovery {

std::u16string decimal(std::int32_t value) {
  // Work in 64 bits so that the most negative value has a magnitude too.
  std::int64_t v = value;
  bool negative = v < 0;
  if (negative) v = -v;
  char16_t digits[16];
  int n = 0;
  // Digits come out lowest first, so 120 is stored as 0, 2, 1 and read back from the end. Testing
  // after the step gives zero its one digit.
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  std::u16string out;
  if (negative) out += u'-';
  while (n > 0) out += digits[--n];
  return out;
}

PropertyMap installationProperties(const InstallationRecord& r) {
  return PropertyMap{
      {u"Major", decimal(r.major)},
      {u"Minor", decimal(r.minor)},
      {u"Release", decimal(r.release)},
      {u"Revision", decimal(r.revision)},
      {u"Flavor", flavorName(r.isUnicode)},
      {u"Platform", platformName(r.isX64)},
      {u"IsViewer", yesNo(r.isViewer)},
      {u"IsInstallFree", yesNo(r.isInstallFree)},
      {u"Path", r.path},
  };
}

}  // namespace vanto::discovery
