// The exported project functions, called through vantoenum.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "platform/win32/unique_handle.h"
#include "scratch_folder.h"
#include "vantoenum.h"

namespace {

using vanto::platform::asWide;
using vanto::testing::ScratchFolder;

std::wstring property(ProjectInfo* info, const wchar_t* name) { return getProjectInfoProperty(info, name); }

TEST(ProjectExports, PropertiesOfATextProject) {
  ScratchFolder folder;
  std::u16string path = folder.write(u"Mod\u00e8le \u6a21\u578b.vanto", "a\r\nVANTO_Version = \"4.96.4.6 x64\"\r\n");
  ProjectInfo* info = openProjectInfo(asWide(path));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(property(info, L"Major"), L"4");
  EXPECT_EQ(property(info, L"Minor"), L"96");
  EXPECT_EQ(property(info, L"Release"), L"4");
  EXPECT_EQ(property(info, L"Revision"), L"6");
  EXPECT_EQ(property(info, L"Flavor"), L"Unicode");
  EXPECT_EQ(property(info, L"Platform"), L"x64");
  EXPECT_EQ(property(info, L"major"), L"");
  EXPECT_EQ(property(info, L"Path"), L"");
  closeProjectInfo(info);
}

TEST(ProjectExports, UnstatedReleaseAndRevisionAreAbsent) {
  ScratchFolder folder;
  std::u16string packed = folder.write(u"Old.VantoPack", "");
  ProjectInfo* info = openProjectInfo(asWide(packed));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(property(info, L"Major"), L"3");
  EXPECT_EQ(property(info, L"Minor"), L"8");
  EXPECT_EQ(property(info, L"Release"), L"");
  EXPECT_EQ(property(info, L"Revision"), L"");
  EXPECT_EQ(property(info, L"Flavor"), L"ASCII");
  EXPECT_EQ(property(info, L"Platform"), L"x86");
  closeProjectInfo(info);

  std::u16string noEntry = folder.write(u"NoEntry.vanto", "[Project]\n");
  info = openProjectInfo(asWide(noEntry));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(property(info, L"Major"), L"4");
  EXPECT_EQ(property(info, L"Minor"), L"0");
  EXPECT_EQ(property(info, L"Release"), L"");
  closeProjectInfo(info);
}

TEST(ProjectExports, HandlesAreIndependent) {
  ScratchFolder folder;
  std::u16string a = folder.write(u"A.vanto", "VANTO_Version=\"4.5\"");
  std::u16string b = folder.write(u"B.vanto", "VANTO_Version=\"4.7.1.2\"");
  ProjectInfo* first = openProjectInfo(asWide(a));
  ProjectInfo* second = openProjectInfo(asWide(b));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const wchar_t* minor = getProjectInfoProperty(second, L"Minor");
  closeProjectInfo(first);
  // The file changes after the open call: the handle keeps what it read.
  folder.write(u"B.vanto", "VANTO_Version=\"4.9\"");
  EXPECT_EQ(std::wstring(minor), L"7");
  EXPECT_EQ(property(second, L"Release"), L"1");
  closeProjectInfo(second);
  closeProjectInfo(nullptr);
}

TEST(ProjectExports, UnreadableOrUnrecognisedGivesNoHandle) {
  ScratchFolder folder;
  EXPECT_EQ(openProjectInfo(asWide(folder / u"Missing.vanto")), nullptr);
  EXPECT_EQ(openProjectInfo(asWide(folder.makeFolder(u"Tree.vanto"))), nullptr);
  EXPECT_EQ(openProjectInfo(asWide(folder.write(u"Model.vanto.bak", "VANTO_Version=\"4.5\""))), nullptr);
  EXPECT_EQ(openProjectInfo(nullptr), nullptr);

  // A file that another process holds without sharing cannot be opened for reading.
  std::u16string locked = folder.write(u"Locked.vanto", "VANTO_Version=\"4.5\"");
  vanto::platform::win32::UniqueHandle holder(
      CreateFileW(asWide(locked), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder);
  EXPECT_EQ(openProjectInfo(asWide(locked)), nullptr);
  holder.reset();
  ProjectInfo* info = openProjectInfo(asWide(locked));
  EXPECT_NE(info, nullptr);
  closeProjectInfo(info);
}

}  // namespace
