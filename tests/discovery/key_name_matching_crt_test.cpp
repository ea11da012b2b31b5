// The portable key-name match agrees with the C runtime's swscanf and the system's wsprintfW.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>

#include "discovery/key_name_matching.h"

namespace vanto::discovery {
namespace {

// The reference answer: scan both numbers, write them back through the same pattern and require
// the identical text. The scan alone accepts too much: "VANTO 04.3" scans as 4 and 3 but is
// written back as "VANTO 4.3", so it does not match.
bool systemMatches(const std::wstring& name, const wchar_t* pattern) {
  int a = 0, b = 0;
  if (swscanf(name.c_str(), pattern, &a, &b) != 2) return false;
  // wsprintfW is given no buffer length, so the array has to be larger than any pattern with its
  // two numbers filled in.
  wchar_t formatted[1100];
  wsprintfW(formatted, pattern, a, b);
  return name == formatted;
}

// Pairs every name with every pattern, so agreement on rejections is tested as well as on matches.
TEST(KeyNameMatching, AgreesWithSwscanfAndWsprintf) {
  const wchar_t* names[] = {
      L"VANTO 4.3 Unicode x64", L"VANTO 4.3 x64",   L"VANTO 4.3 Unicode", L"VANTO 4.3",
      L"VANTO 4.3 x86",         L"VANTO Viewer 4.3 Unicode x64",        L"VANTO Viewer 4.3",
      L"VANTO 12.105",          L"VANTO -4.3",      L"VANTO 04.3",        L"VANTO 4.03",
      L"VANTO +4.3",            L"VANTO 4.3  x64",  L"VANTO  4.3",        L"VANTO 4. 3",
      L"VANTO\t4.3",            L"vanto 4.3",       L"VANTO 4.3 unicode", L"VANTO 4.3 x64 ",
      L"VANTO 4",               L"VANTO 4.3x64",    L"VANTO 99999999999.3", L"VANTO Viewer4.3",
      L"VANTO 4.-3",            L"VANTO 2147483647.0", L"VANTO -2147483648.1", L"",
  };
  for (const wchar_t* name : names)
    for (const KeyNamePattern& p : kKeyNamePatterns) {
      std::u16string u(reinterpret_cast<const char16_t*>(name));
      EXPECT_EQ(keyNameMatches(u, p), systemMatches(name, reinterpret_cast<const wchar_t*>(p.format)))
          << std::string(name, name + wcslen(name));
    }
}

}  // namespace
}  // namespace vanto::discovery
