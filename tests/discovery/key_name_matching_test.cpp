#include "discovery/key_name_matching.h"

#include <gtest/gtest.h>

#include <optional>

namespace vanto::discovery {
namespace {

// The index of the first pattern the name matches, or -1.
int firstMatch(const std::u16string& name) {
  for (size_t i = 0; i < kKeyNamePatterns.size(); ++i)
    if (keyNameMatches(name, kKeyNamePatterns[i])) return static_cast<int>(i);
  return -1;
}

TEST(KeyNameMatching, AcceptsOnlyNamesThePatternsProduce) {
  struct Case {
    const char16_t* name;
    int pattern;  // 0-based index into the table, -1 for none
  } cases[] = {
      {u"VANTO 4.3 Unicode x64", 0},
      {u"VANTO 4.3 x64", 1},
      {u"VANTO 4.3 Unicode", 2},
      {u"VANTO 4.3", 3},
      {u"VANTO 4.3 x86", 4},
      {u"VANTO Viewer 4.3 Unicode x64", 5},
      {u"VANTO Viewer 4.3 x64", 6},
      {u"VANTO Viewer 4.3 Unicode", 7},
      {u"VANTO Viewer 4.3", 8},
      {u"VANTO Viewer 4.3 x86", 9},
      {u"VANTO 12.105", 3},
      {u"VANTO -4.3", 3},  // what the installer's own formatting would write for a negative number
      {u"VANTO 04.3", -1},
      {u"VANTO 4.03", -1},
      {u"VANTO +4.3", -1},
      {u"VANTO 4.3  x64", -1},
      {u"VANTO  4.3", -1},
      {u"VANTO 4. 3", -1},
      {u"vanto 4.3", -1},
      {u"VANTO 4.3 unicode", -1},
      {u"VANTO 4.3 x64 ", -1},
      {u"VANTO 4", -1},
      {u"VANTO 4.3x64", -1},
      {u"VANTO 99999999999.3", -1},
      {u"VANTO Viewer4.3", -1},
      {u"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(firstMatch(c.name), c.pattern) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
}

TEST(KeyNameMatching, ViewerFlagFollowsThePattern) {
  EXPECT_TRUE(kKeyNamePatterns[firstMatch(u"VANTO Viewer 4.3 x86")].isViewer);
  EXPECT_FALSE(kKeyNamePatterns[firstMatch(u"VANTO 4.3 x86")].isViewer);
}

TEST(KeyNameMatching, ScanStopsAtTheFirstMismatchLikeSwscanf) {
  int n[2] = {0, 0};
  // Both numbers convert although the words after them differ: the re-format check is what rejects the name.
  EXPECT_EQ(scanDecimals(u"VANTO 4.3 x64", u"VANTO %d.%d Unicode x64", n, 2), 2);
  EXPECT_EQ(n[0], 4);
  EXPECT_EQ(n[1], 3);
  EXPECT_EQ(scanDecimals(u"VANTO 4", u"VANTO %d.%d", n, 2), 1);
  EXPECT_EQ(scanDecimals(u"VANTO   7.8", u"VANTO %d.%d", n, 2), 2);  // blanks in the format match any run
  EXPECT_EQ(n[0], 7);
  EXPECT_EQ(formatDecimals(u"VANTO %d.%d x64", n, 2), u"VANTO 7.8 x64");
}

}  // namespace
}  // namespace vanto::discovery
