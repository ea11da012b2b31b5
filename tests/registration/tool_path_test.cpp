/*
 * Checks by table which Enlister.exe belongs to a library path and a bitness. For 32-bit the last
 * "x64" in the folder turns into "x86", for 64-bit the folder stays as it is, and a path without a
 * folder falls back to the current directory.
 */
#include "registration/tool_path.h"

#include <gtest/gtest.h>

namespace vanto::registration {
namespace {

TEST(RegistrationToolPath, ReplacesTheLastX64OfTheLibraryFolder) {
  struct Case {
    std::u16string module;
    std::u16string for32, for64;
  };
  const Case cases[] = {
      {u"D:\\Inst\\x64\\vantoenum.dll", u"D:\\Inst\\x86\\Enlister.exe", u"D:\\Inst\\x64\\Enlister.exe"},
      {u"D:\\Inst\\x86\\vantoenum.dll", u"D:\\Inst\\x86\\Enlister.exe", u"D:\\Inst\\x86\\Enlister.exe"},
      {u"D:\\x64\\Inst\\x64\\vantoenum.dll", u"D:\\x64\\Inst\\x86\\Enlister.exe", u"D:\\x64\\Inst\\x64\\Enlister.exe"},
      {u"D:\\x64tools\\bin\\vantoenum.dll", u"D:\\x86tools\\bin\\Enlister.exe", u"D:\\x64tools\\bin\\Enlister.exe"},
      {u"D:\\Inst\\bin\\vantoenum.dll", u"D:\\Inst\\bin\\Enlister.exe", u"D:\\Inst\\bin\\Enlister.exe"},
      // The match is exact: upper case X64 is left alone.
      {u"D:\\Inst\\X64\\vantoenum.dll", u"D:\\Inst\\X64\\Enlister.exe", u"D:\\Inst\\X64\\Enlister.exe"},
      // The file name itself plays no part.
      {u"D:\\Inst\\x64.dll", u"D:\\Inst\\Enlister.exe", u"D:\\Inst\\Enlister.exe"},
      {u"vantoenum.dll", u".\\\\Enlister.exe", u".\\\\Enlister.exe"},
      {u"", u".\\\\Enlister.exe", u".\\\\Enlister.exe"},
  };
  // In D:\x64\Inst\x64 only the second x64 changes for argument 0. The match needs no whole folder
  // name, so x64tools becomes x86tools.
  for (const Case& c : cases) {
    EXPECT_EQ(registrationToolPath(c.module, 0), c.for32);
    EXPECT_EQ(registrationToolPath(c.module, 1), c.for64);
  }
}

}  // namespace
}  // namespace vanto::registration
