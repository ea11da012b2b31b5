/*
 * Checks how a library's path, GUID, system kind and version numbers become the values to be
 * written to the registry, and how the help folder is cut from the path.
 */
#include "registration/type_library_record.h"

#include <gtest/gtest.h>

namespace vanto::registration {
namespace {

TEST(TypeLibraryRecord, FillsNameViewAndPlatformBySystemKind) {
  const TypeLibraryRecord x64 =
      makeTypeLibraryRecord(u"D:\\Inst\\Bin\\lib64.tlb", u"AAAAAAAA-BBBB-cccc-DDDD-EEEEEEEEEEEE", kSysWin64, 1, 0);
  // KEY_READ | KEY_WRITE is 0x2001F. The 64-bit view flag 0x100 makes it 0x2011F, and the 32-bit
  // flag 0x200 makes it 0x2021F below.
  EXPECT_EQ(x64.access, 0x2011Fu);
  EXPECT_EQ(x64.libid, u"{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}");
  EXPECT_EQ(x64.version, u"1.0");
  EXPECT_EQ(x64.name, u"Vanto x64 Excel Object Library");
  EXPECT_EQ(x64.platform, u"win64");
  EXPECT_EQ(x64.path, u"D:\\Inst\\Bin\\lib64.tlb");

  const TypeLibraryRecord x86 = makeTypeLibraryRecord(u"lib.tlb", u"00000000-0000-0000-0000-000000000000", kSysWin32,
                                                      1, 10);
  EXPECT_EQ(x86.access, 0x2021Fu);
  EXPECT_EQ(x86.version, u"1.10");
  EXPECT_EQ(x86.name, u"Vanto x86 Excel Object Library");
  EXPECT_EQ(x86.platform, u"win32");

  // Any other kind gets no view flag, name or platform, but its version is still formatted.
  for (int kind : {static_cast<int>(kSysWin16), static_cast<int>(kSysMac), 7}) {
    const TypeLibraryRecord other = makeTypeLibraryRecord(u"x.tlb", u"0", kind, 65535, 0);
    EXPECT_EQ(other.access, 0x2001Fu);
    EXPECT_EQ(other.name, u"");
    EXPECT_EQ(other.platform, u"");
    EXPECT_EQ(other.version, u"65535.0");
  }
}

TEST(TypeLibraryRecord, HelpFolderIsTheTextBeforeTheLastBackslash) {
  std::u16string folder;
  ASSERT_TRUE(folderOfPath(u"D:\\Inst\\Bin\\lib64.tlb", folder));
  EXPECT_EQ(folder, u"D:\\Inst\\Bin");
  // A leading backslash succeeds with an empty folder, whereas a path with no backslash fails.
  ASSERT_TRUE(folderOfPath(u"\\lib.tlb", folder));
  EXPECT_EQ(folder, u"");
  EXPECT_FALSE(folderOfPath(u"lib.tlb", folder));
}

}  // namespace
}  // namespace vanto::registration
