// The legacy container readers on containers of every form: the "VantoVersion" stream and the header of the
// "Project" stream.
#include <gtest/gtest.h>

#include "container_forms.h"
#include "discovery/legacy_container_readers.h"
#include "discovery/project_version_detection.h"
#include "platform/text.h"

namespace vanto::storage::testing {
namespace {

using discovery::ProjectVersion;

// The root's name stays empty, since the container takes its place from the path it is written to.
Node containerWith(const std::vector<std::pair<std::u16string, std::vector<unsigned char>>>& streams) {
  Node tree;
  tree.storage = true;
  for (const auto& [name, data] : streams) {
    Node n;
    n.name = name;
    n.data = data;
    tree.children.push_back(n);
  }
  return tree;
}

// Widens each character to a little-endian UTF-16 unit by adding a zero high byte, so "ver"
// becomes 76 00 65 00 72 00, with FF FE in front if a mark is asked for. This is right for ASCII
// input only.
std::vector<unsigned char> utf16(const std::string& ascii, bool mark) {
  std::vector<unsigned char> v;
  if (mark) v = {0xFF, 0xFE};
  for (char c : ascii) {
    v.push_back(static_cast<unsigned char>(c));
    v.push_back(0);
  }
  return v;
}

class ContainerVersion : public ::testing::TestWithParam<Form> {
 protected:
  // The counter gives each container of a test its own path ("projecta", "projectb" and so on), so
  // a loop over cases never writes onto an earlier container. A failed write is reported with
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::u16string write(const Node& tree) {
    std::u16string path = scratch.join(u"project" + std::u16string(1, char16_t(u'a' + files++)));
    EXPECT_TRUE(writeContainer(GetParam(), path, tree));
    return path;
  }
  ScratchFolder scratch;
  int files = 0;
};

struct VersionCase {
  std::string text;
  int major, minor;
  bool unicode, x64;
};

TEST_P(ContainerVersion, ReadsTheVersionStream) {
  // The flags are expected only for an exact, case-sensitive match of the second and third lines,
  // so "UNICODE", "unicodes" and "x64 " all count as false. An empty stream is still a success,
  // with version 0.0, and "4" gives minor 0. The text with a zero byte passes its length, 15,
  // because a plain literal would end at that byte. The byte-order mark is a separate literal
  // because "\xFE3" would be read as one longer escape.
  const VersionCase cases[] = {
      {"3.5\nunicode\nx64", 3, 5, true, true},
      {"3.5\r\nunicode\r\nx64\r\n", 3, 5, false, false},  // a carriage return stays in the line
      {"", 0, 0, false, false},
      {"3.12.7\nUNICODE\nX64\nmore\n", 3, 12, true, false},
      {"4\nascii\nx86", 4, 0, false, false},
      {std::string("3.9\nunicode\0x64", 15), 3, 9, true, false},  // the text ends at a zero byte
      {"\xFF\xFE" "3.7\nunicode\n", 3, 7, true, false},            // after a byte-order mark
      {"3.5\nunicodes\nx64 ", 3, 5, false, false},
  };
  for (const VersionCase& c : cases) {
    std::u16string path = write(containerWith({{u"VantoVersion", bytesOf(c.text)}}));
    ProjectVersion v;
    ASSERT_TRUE(discovery::readContainerProjectVersion(path, v)) << c.text;
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.isUnicode, c.unicode) << c.text;
    EXPECT_EQ(v.isX64, c.x64) << c.text;
    // Neither field is filled from this stream, not even for "3.12.7", whose third number is
    // dropped.
    EXPECT_EQ(v.release, -1);
    EXPECT_EQ(v.revision, -1);
  }
}

TEST_P(ContainerVersion, ReadsTheProjectStreamHeader) {
  struct Case {
    std::vector<unsigned char> header;
    bool recognised;
    int minor;
    bool unicode;
  };
  // The number reads as one digit of major, two of minor and two that do not affect the result:
  // 31300 is 3.13 and 30899 is 3.8. "ver" matches in any case. The Unicode flag follows from the
  // stream's encoding, with or without a mark, and a header without a number is refused.
  const Case cases[] = {
      {bytesOf("ver 31300\nrest"), true, 13, false},
      {bytesOf("VER 30899"), true, 8, false},
      {utf16("ver 31300", true), true, 13, true},
      {utf16("Ver 30800", false), true, 8, true},
      {bytesOf("ver x"), false, 0, false},
      {bytesOf("project"), false, 0, false},
      {bytesOf("ver"), false, 0, false},
      {{}, false, 0, false},
  };
  for (const Case& c : cases) {
    std::string label(c.header.begin(), c.header.end());
    std::u16string path = write(containerWith({{u"Project", c.header}}));
    ProjectVersion v;
    // The first reader does not fall back to the "Project" stream, so a caller has to try the
    // second one itself.
    EXPECT_FALSE(discovery::readContainerProjectVersion(path, v)) << label;  // no version stream
    EXPECT_EQ(discovery::readProjectStreamVersion(path, v), c.recognised) << label;
    if (!c.recognised) continue;
    EXPECT_EQ(v.major, 3) << label;
    EXPECT_EQ(v.minor, c.minor) << label;
    EXPECT_EQ(v.isUnicode, c.unicode) << label;
  }
}

TEST_P(ContainerVersion, PrefersTheVersionStream) {
  // The two streams disagree on the minor version, 13 against 5, so the result shows which one was
  // read.
  std::u16string path =
      write(containerWith({{u"Project", bytesOf("ver 31300")}, {u"VantoVersion", bytesOf("3.5\nunicode\nx64")}}));
  ProjectVersion v;
  ASSERT_TRUE(discovery::readContainerProjectVersion(path, v));
  EXPECT_EQ(v.minor, 5);
}

INSTANTIATE_TEST_SUITE_P(AllForms, ContainerVersion, ::testing::ValuesIn(allForms()),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "portable 32-bit" becomes "portable_32_bit". The names must also stay
                           // distinct after the replacement.
                           std::string n = formName(info.param);
                           for (char& c : n)
                             if (c == ' ' || c == '-') c = '_';
                           return n;
                         });

// Project version detection reaches the container readers for containers held in a file; a folder is no
// project file to detection (it cannot be opened for reading) even when it holds a container.
TEST(ContainerVersionOther, DetectionRecognisesContainersInFiles) {
  ScratchFolder scratch;
  // One counter serves both files of a pass, so the numbers run on: the folder takes 0, the
  // compound file 1 and 2, and the last form 5 and 6. More forms could push it past the digit
  // characters.
  int n = 0;
  for (Form form : allForms()) {
    std::u16string path = scratch.join(u"legacy" + std::u16string(1, char16_t(u'0' + n++)) + u".prj");
    ASSERT_TRUE(writeContainer(form, path, containerWith({{u"VantoVersion", bytesOf("3.5\nunicode\nx64")}})));
    ProjectVersion v;
    bool found = discovery::detectProjectVersion(path, v);
    EXPECT_EQ(found, form != Form::Folder) << formName(form);
    // The folder form stops here, having nothing further to detect.
    if (!found) continue;
    EXPECT_EQ(v.major, 3) << formName(form);
    EXPECT_EQ(v.minor, 5) << formName(form);
    EXPECT_TRUE(v.isUnicode) << formName(form);
    EXPECT_TRUE(v.isX64) << formName(form);

    // Without a version stream, detection has to get its answer from the "Project" header, here
    // 3.13 in single-byte text.
    std::u16string packed = scratch.join(u"packed" + std::u16string(1, char16_t(u'0' + n++)) + u".prj");
    ASSERT_TRUE(writeContainer(form, packed, containerWith({{u"Project", bytesOf("ver 31300")}})));
    ProjectVersion p;
    ASSERT_TRUE(discovery::detectProjectVersion(packed, p)) << formName(form);
    EXPECT_EQ(p.major, 3);
    EXPECT_EQ(p.minor, 13);
    EXPECT_FALSE(p.isUnicode);
  }
}

// Containers written once and committed: a compound file from libgsf and portable files of both variants. They
// keep reading the same way whatever becomes of the writers.
TEST(ContainerVersionOther, CommittedContainersKeepTheirVersions) {
  struct Case {
    const char* file;
    int minor;
    bool unicode, x64;
  };
  for (const Case& c : {Case{"written_by_libgsf.ole", 5, true, true}, Case{"legacy_portable32.prj", 8, false, false},
                        Case{"legacy_portable64.prj", 13, false, false}}) {
    ProjectVersion v;
    // The data folder macro has to expand to a string literal, as it is joined to "/" at compile
    // time.
    ASSERT_TRUE(discovery::detectProjectVersion(platform::fromUtf8(std::string(VANTO_STORAGE_TEST_DATA "/") + c.file), v))
        << c.file;
    EXPECT_EQ(v.major, 3) << c.file;
    EXPECT_EQ(v.minor, c.minor) << c.file;
    EXPECT_EQ(v.isUnicode, c.unicode) << c.file;
    EXPECT_EQ(v.isX64, c.x64) << c.file;
  }
}

TEST(ContainerVersionOther, FilesThatAreNoContainerAreNotRecognised) {
  ScratchFolder scratch;
  ProjectVersion v;
  EXPECT_FALSE(discovery::readContainerProjectVersion(scratch.join(u"missing"), v));
  EXPECT_FALSE(discovery::readProjectStreamVersion(scratch.join(u"missing"), v));
  std::u16string text = scratch.join(u"text.vanto");
  // The same text is recognised as the content of a "Project" stream, but a plain file holding it
  // is no container and must be refused.
  ASSERT_TRUE(writeFileBytes(text, bytesOf("ver 31300\n")));
  EXPECT_FALSE(discovery::readProjectStreamVersion(text, v));
}

}  // namespace
}  // namespace vanto::storage::testing
