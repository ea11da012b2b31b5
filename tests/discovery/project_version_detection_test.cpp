/*
 * Checks version detection on real files in a scratch folder, from the path to the finished
 * version. The extension picks the way: ".vanto" files are searched for a version entry,
 * ".vantopack" files get one fixed version whatever they contain, and other names fail. The
 * remaining tests cover the helper that finds the extension and the step that turns a version into
 * named properties. Throughout, -1 stands for a release or revision that is not stated, which is
 * different from 0.
 */
#include "discovery/project_version_detection.h"

#include <gtest/gtest.h>

#include <string>

#include "discovery/project_file_names.h"
#include "discovery/project_properties.h"
#include "platform/ascii_text.h"
#include "platform/text.h"
#include "scratch_folder.h"

namespace vanto::discovery {
namespace {

using testing::ScratchFolder;

// Test traces take narrow text, and UTF-8 keeps the non-ASCII file names readable in them.
std::string narrow(const std::u16string& s) { return platform::toUtf8(s); }

// The version is compared only when ok is true.
struct Detected {
  bool ok;
  ProjectVersion v;
};

// Compares field by field without stopping, so one failure report shows all the fields that
// differ.
void expectVersion(const ProjectVersion& got, const ProjectVersion& want) {
  EXPECT_EQ(got.major, want.major);
  EXPECT_EQ(got.minor, want.minor);
  EXPECT_EQ(got.release, want.release);
  EXPECT_EQ(got.revision, want.revision);
  EXPECT_EQ(got.isUnicode, want.isUnicode);
  EXPECT_EQ(got.isX64, want.isX64);
}

// The result for a ".vanto" file that can be opened but has no usable entry. Detection still
// succeeds, so callers cannot take true to mean that an entry was found.
constexpr ProjectVersion kNoEntry{4, 0, -1, -1, false, false};
// The result for a ".vantopack" file. An empty one and one holding a 4.96 entry give the same
// version, which shows that the content is not consulted.
constexpr ProjectVersion kPacked{3, 8, -1, -1, false, false};

TEST(ProjectVersionDetection, ProjectFiles) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string entry = "[Project]\nVANTO_Version=\"4.96.4.6 x64\"\n";
  // The first bytes of a compound file: a ".vanto" name still sends it to the text reader alone.
  const std::string compoundHeader("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0", 12);
  // Only the last extension counts, and it must match as a whole: "Model.vanto.bak" and
  // "Packed.vantopack2" fail. An entry found in the text makes the version Unicode, even for 3.9,
  // while "4.96" alone gives release and revision 0 and not -1.
  struct Case {
    const char16_t* name;
    std::string content;
    Detected expected;
  } cases[] = {
      {u"Model.vanto", entry, {true, {4, 96, 4, 6, true, true}}},
      {u"Upper.VANTO", entry, {true, {4, 96, 4, 6, true, true}}},
      {u"Old.vanto", "VANTO_Version=\"3.9.1.2\"\n", {true, {3, 9, 1, 2, true, false}}},
      {u"Short.vanto", "VANTO_Version=\"4.96\"\n", {true, {4, 96, 0, 0, true, false}}},
      {u"NoKey.vanto", "[Project]\nName=\"a\"\n", {true, kNoEntry}},
      {u"OneQuote.vanto", "VANTO_Version=\"4.5\n", {true, kNoEntry}},
      {u"Empty.vanto", "", {true, kNoEntry}},
      {u"Container.vanto", compoundHeader, {true, kNoEntry}},
      {u"Model.vanto.bak", entry, {false, {}}},
      {u"Model.txt", entry, {false, {}}},
      {u"NoExtension", entry, {false, {}}},
      {u"Packed.VantoPack", "", {true, kPacked}},
      {u"Packed.vantopack", entry, {true, kPacked}},
      {u"Packed.vantopack2", "", {false, {}}},
      {u"Mod\u00e8le \u6a21\u578b \U0001F600.vanto", entry, {true, {4, 96, 4, 6, true, true}}},
      {u"\u00c9t\u00e9.vantopack", "", {true, kPacked}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    std::u16string path = folder.write(c.name, c.content);
    ASSERT_FALSE(path.empty());
    // A new object for each row, so values from the row before cannot hide a field that was left
    // unset.
    ProjectVersion got;
    ASSERT_EQ(detectProjectVersion(path, got), c.expected.ok);
    if (c.expected.ok) expectVersion(got, c.expected.v);
  }
}

TEST(ProjectVersionDetection, PathsThatCannotBeOpenedFail) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  ProjectVersion got;
  EXPECT_FALSE(detectProjectVersion(folder / u"Missing.vanto", got));
  // The version of a packed file follows from its name, yet the file must still exist and open.
  EXPECT_FALSE(detectProjectVersion(folder / u"Missing.vantopack", got));
  // A folder fails before any reader looks at its name, a folder-tree container included.
  EXPECT_FALSE(detectProjectVersion(folder.makeFolder(u"Tree.vanto"), got));
  EXPECT_FALSE(detectProjectVersion(folder.makeFolder(u"Tree.vantopack"), got));
  EXPECT_FALSE(detectProjectVersion(folder.path(), got));
  EXPECT_FALSE(detectProjectVersion(u"", got));
}

// A single line of several megabytes, with the entry at its very end, costs reading time only.
TEST(ProjectVersionDetection, HugeSingleLine) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // With no line feed in the file, the key starts 6,291,456 bytes into the first line, so a limit
  // on line length would lose the entry.
  std::string content(6 * 1024 * 1024, 'a');
  content += "VANTO_Version=\"4.7.2.1 x64\"";
  std::u16string path = folder.write(u"Huge.vanto", content);
  ProjectVersion got;
  ASSERT_TRUE(detectProjectVersion(path, got));
  expectVersion(got, {4, 7, 2, 1, true, true});

  // Bytes that are not valid UTF-8, followed by a zero byte, must lead to the no-entry result and
  // not to a failure.
  std::u16string binary = folder.write(u"Binary.vanto", std::string(3 * 1024 * 1024, '\xff') + std::string(1, '\0'));
  ASSERT_TRUE(detectProjectVersion(binary, got));
  expectVersion(got, kNoEntry);
}

// The extension starts at the last dot of the last path component, and backslash, slash and colon
// all end a component. The dot in "a.b" therefore does not count, and in "C:.vantopack" the whole
// name is the extension.
TEST(ProjectFileNames, Extension) {
  EXPECT_EQ(fileExtension(u"C:\\a.b\\Model.vanto.bak"), u".bak");
  EXPECT_EQ(fileExtension(u"C:\\a.b\\Model"), u"");
  EXPECT_EQ(fileExtension(u"/a.b/Model"), u"");
  EXPECT_EQ(fileExtension(u"C:.vantopack"), u".vantopack");
  EXPECT_EQ(fileExtension(u"Model."), u".");
  EXPECT_TRUE(endsWithIgnoringAsciiCase(u"x.VaNtO", u".vanto"));
  // The text is shorter than the suffix, which has to give false without looking before its start.
  EXPECT_FALSE(endsWithIgnoringAsciiCase(u"anto", u".vanto"));
  // Only A to Z fold: the Kelvin sign is no k.
  EXPECT_FALSE(platform::equalsIgnoringAsciiCase(u".vantopac\u212a", u".vantopack"));
}

// Release and Revision are left out of the map when they are -1, each on its own.
TEST(ProjectProperties, ReleaseAndRevisionOnlyWhenStated) {
  PropertyMap full = projectProperties({4, 96, 4, 6, true, true});
  EXPECT_EQ(full, (PropertyMap{{u"Major", u"4"},
                               {u"Minor", u"96"},
                               {u"Release", u"4"},
                               {u"Revision", u"6"},
                               {u"Flavor", u"Unicode"},
                               {u"Platform", u"x64"}}));
  // Zero is a stated value, so both keys are present with the text "0".
  PropertyMap zero = projectProperties({4, 96, 0, 0, true, false});
  EXPECT_EQ(zero.at(u"Release"), u"0");
  EXPECT_EQ(zero.at(u"Revision"), u"0");
  PropertyMap legacy = projectProperties({3, 13, -1, -1, false, false});
  // Comparing the whole map also proves that the two unstated keys are absent, not present with an
  // empty text.
  EXPECT_EQ(legacy, (PropertyMap{{u"Major", u"3"}, {u"Minor", u"13"}, {u"Flavor", u"ASCII"}, {u"Platform", u"x86"}}));
  PropertyMap onlyRelease = projectProperties({3, 5, 2, -1, false, false});
  EXPECT_EQ(onlyRelease.count(u"Release"), 1u);
  EXPECT_EQ(onlyRelease.count(u"Revision"), 0u);
}

}  // namespace
}  // namespace vanto::discovery
