// The exported project functions, called through vantoenum.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "platform/win32/unique_handle.h"
#include "scratch_folder.h"
#include "vantoenum.h"

namespace {

using vanto::platform::asWide;
using vanto::testing::ScratchFolder;

// Copies the text into a std::wstring, so that comparisons are by content and not by pointer. The
// export must return a non-null pointer, which is why absent properties are expected as "".
std::wstring property(ProjectInfo* info, const wchar_t* name) { return getProjectInfoProperty(info, name); }

TEST(ProjectExports, PropertiesOfEachProjectForm) {
  struct Case {
    const char16_t* name;
    const char* contents;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> expected;  // property, value ("" when absent)
  };
  const Case cases[] = {
      {u"Mod\u00e8le \u6a21\u578b.vanto", "a\r\nVANTO_Version = \"4.96.4.6 x64\"\r\n",
       {{L"Major", L"4"}, {L"Minor", L"96"}, {L"Release", L"4"}, {L"Revision", L"6"}, {L"Flavor", L"Unicode"},
        {L"Platform", L"x64"}, {L"major", L""}, {L"Path", L""}}},
      // A packed project states neither release nor revision: they are absent, not "-1".
      {u"Old.VantoPack", "",
       {{L"Major", L"3"}, {L"Minor", L"8"}, {L"Release", L""}, {L"Revision", L""}, {L"Flavor", L"ASCII"},
        {L"Platform", L"x86"}}},
      {u"NoEntry.vanto", "[Project]\n", {{L"Major", L"4"}, {L"Minor", L"0"}, {L"Release", L""}}},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(vanto::platform::toUtf8(c.name));
    ProjectInfo* info = openProjectInfo(asWide(folder.write(c.name, c.contents)));
    // ASSERT leaves the test here, since the property calls below need a real handle.
    ASSERT_NE(info, nullptr);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(property(info, name), value) << "property " << name;
    closeProjectInfo(info);
  }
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
  // Closing a null handle must be harmless.
  closeProjectInfo(nullptr);
}

TEST(ProjectExports, UnreadableOrUnrecognisedGivesNoHandle) {
  ScratchFolder folder;
  EXPECT_EQ(openProjectInfo(asWide(folder / u"Missing.vanto")), nullptr);
  EXPECT_EQ(openProjectInfo(asWide(folder.makeFolder(u"Tree.vanto"))), nullptr);
  // The contents would be a valid version entry; it is the .bak ending that makes the file
  // unrecognised.
  EXPECT_EQ(openProjectInfo(asWide(folder.write(u"Model.vanto.bak", "VANTO_Version=\"4.5\""))), nullptr);
  EXPECT_EQ(openProjectInfo(nullptr), nullptr);

  // A file that another process holds without sharing cannot be opened for reading.
  std::u16string locked = folder.write(u"Locked.vanto", "VANTO_Version=\"4.5\"");
  vanto::platform::win32::UniqueHandle holder(
      CreateFileW(asWide(locked), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Without the exclusive handle the next check would prove nothing. Share mode 0 is what refuses
  // the second open.
  ASSERT_TRUE(holder);
  EXPECT_EQ(openProjectInfo(asWide(locked)), nullptr);
  holder.reset();
  // The same file opens once the holder is gone, so the null above came from the lock and not from
  // the name or contents.
  ProjectInfo* info = openProjectInfo(asWide(locked));
  EXPECT_NE(info, nullptr);
  closeProjectInfo(info);
}

}  // namespace
