// The exported project functions of vantoenum.dll on legacy containers held in a file: a compound file written
// by libgsf, one written here, and portable files of both variants.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "container_forms.h"
#include "damaged_compound_files.h"
#include "platform/text.h"
#include "vantoenum.h"

namespace vanto::storage::testing {
namespace {

using platform::asWide;

std::wstring property(ProjectInfo* info, const wchar_t* name) { return getProjectInfoProperty(info, name); }

TEST(LegacyContainerExports, OpenProjectInfoReadsEveryContainerInAFile) {
  ScratchFolder scratch;
  Node tree;
  tree.storage = true;
  Node version;
  version.name = u"VantoVersion";
  version.data = bytesOf("3.11\nunicode\nx64\n");
  tree.children.push_back(version);
  int n = 0;
  for (Form form : {Form::CompoundFile, Form::Portable32, Form::Portable64}) {
    std::u16string path = scratch.join(u"Legacy " + std::u16string(1, char16_t(u'0' + n++)) + u".prj");
    ASSERT_TRUE(writeContainer(form, path, tree));
    ProjectInfo* info = openProjectInfo(asWide(path));
    ASSERT_NE(info, nullptr) << formName(form);
    EXPECT_EQ(property(info, L"Major"), L"3") << formName(form);
    EXPECT_EQ(property(info, L"Minor"), L"11") << formName(form);
    EXPECT_EQ(property(info, L"Flavor"), L"Unicode") << formName(form);
    EXPECT_EQ(property(info, L"Platform"), L"x64") << formName(form);
    EXPECT_EQ(property(info, L"Release"), L"") << formName(form);
    closeProjectInfo(info);
  }
  for (const char* file : {"written_by_libgsf.ole", "legacy_portable32.prj", "legacy_portable64.prj"}) {
    std::u16string path = platform::fromUtf8(std::string(VANTO_STORAGE_TEST_DATA "/") + file);
    ProjectInfo* info = openProjectInfo(asWide(path));
    ASSERT_NE(info, nullptr) << file;
    EXPECT_EQ(property(info, L"Major"), L"3") << file;
    closeProjectInfo(info);
  }
}

// Each of these kept the system's structured storage busy for good; the calls now fail at once.
TEST(LegacyContainerExports, DamagedCompoundFilesFailCleanly) {
  for (const auto& damaged : vanto::testing::kDamagedCompoundFiles) {
    std::u16string path = platform::fromUtf8(vanto::testing::damagedCompoundFilePath(damaged));
    ProjectInfo* info = openProjectInfo(asWide(path));
    EXPECT_EQ(info, nullptr) << damaged.name << ": " << damaged.fault;
    closeProjectInfo(info);
    EXPECT_STREQ(getVantoToStart(asWide(path)), L"") << damaged.name;
  }
}

}  // namespace
}  // namespace vanto::storage::testing
