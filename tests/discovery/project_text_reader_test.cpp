/*
 * Checks how a version entry is taken from the text of a project file. One table of texts and
 * expected entries serves two tests: the first scans each text in one call, the second feeds it in
 * small pieces and must get the same answer. The table fixes the rule that the first line
 * containing the key decides, and that the value lies between the next two quotes on that line. A
 * last test checks that the scanner ignores input once it has decided.
 */
#include "discovery/project_text_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vanto::discovery {
namespace {

// When found is false the entry is left at zero and is not compared.
struct Expected {
  bool found;
  TextVersionEntry entry;
};

struct Case {
  const char* name;
  std::string text;
  Expected expected;
};

// Joins two texts with a zero byte between them. A plain literal would not do, because building a
// std::string from a const char* stops at the first zero.
std::string withNul(const char* a, const char* b) { return std::string(a) + std::string(1, '\0') + b; }

// Values are split at the dots and each part is converted like atoi, which skips blanks, takes a
// sign and stops at the first other character. So " +4.-5.a. 7b" gives 4, -5, 0 and 7, and "x64
// 4.5" gives 0 and 5 because its first part starts with a letter. The fourth part runs to the end
// of the value: in "4.5.1.2.9" it is "2.9", which converts to 2.
const Case kCases[] = {
    {"value with platform word", "[Model]\nVANTO_Version = \"4.96.4.6 x64\"\n", {true, {4, 96, 4, 6, true}}},
    {"text between key and quote plays no part", "VANTO_Version:=> 9.9 \"4.5.1.2\"", {true, {4, 5, 1, 2, false}}},
    {"two parts give zero release and revision", "VANTO_Version=\"4.96\"\n", {true, {4, 96, 0, 0, false}}},
    {"empty value", "VANTO_Version=\"\"\n", {true, {0, 0, 0, 0, false}}},
    {"x86 word", "VANTO_Version=\"4.5.0.0 x86\"", {true, {4, 5, 0, 0, false}}},
    {"x64 anywhere in the value", "VANTO_Version=\"x64 4.5\"", {true, {0, 5, 0, 0, true}}},
    {"X64 in capitals is no platform word", "VANTO_Version=\"4.5.1.1 X64\"", {true, {4, 5, 1, 1, false}}},
    {"a fifth part joins the revision", "VANTO_Version=\"4.5.1.2.9\"", {true, {4, 5, 1, 2, false}}},
    {"parts converted as atoi does", "VANTO_Version=\" +4.-5.a. 7b\"", {true, {4, -5, 0, 7, false}}},
    {"numbers beyond 32 bits saturate", "VANTO_Version=\"99999999999.-99999999999\"",
     {true, {2147483647, -2147483647 - 1, 0, 0, false}}},
    {"key anywhere in the line", "  # VANTO_Version \"3.9.1.2\" trailing", {true, {3, 9, 1, 2, false}}},
    {"key after a false start", "VANTO_VANTO_Version=\"4.1\"", {true, {4, 1, 0, 0, false}}},
    {"key is case-sensitive", "vanto_version=\"4.5\"\nVANTO_VERSION=\"4.6\"\n", {false, {}}},
    {"CR LF line ends", "a\r\nb\r\nVANTO_Version=\"4.5.1.2\"\r\n", {true, {4, 5, 1, 2, false}}},
    {"last line without line feed", "a\nVANTO_Version=\"4.7\"", {true, {4, 7, 0, 0, false}}},
    {"no key", "[Model]\nName=\"x\"\n", {false, {}}},
    {"empty file", "", {false, {}}},
    {"only one quote after the key", "VANTO_Version=\"4.5\n", {false, {}}},
    {"no quote after the key", "VANTO_Version=4.5\n", {false, {}}},
    {"quote before the key does not count", "\"VANTO_Version=4.5\"\n", {false, {}}},
    {"a later good line does not help", "VANTO_Version=\"4.5\nVANTO_Version=\"4.6\"\n", {false, {}}},
    {"the first key line decides", "VANTO_Version=\"4.5\"\nVANTO_Version=\"4.6\"\n", {true, {4, 5, 0, 0, false}}},
    {"closing quote on the next line is missing", "VANTO_Version=\"4.5\r\n\"\n", {false, {}}},
    {"key split by a line end", "VANTO_\nVersion=\"4.5\"\n", {false, {}}},
    {"lone carriage return stays in the line", "VANTO_Version=\r\"4.5\"", {true, {4, 5, 0, 0, false}}},
    {"zero bytes are characters like any other", withNul("VANTO_Version=\"4.5", "\""), {true, {4, 5, 0, 0, false}}},
};

TEST(TextProjectScanner, VersionEntries) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The length is passed explicitly so that a zero byte inside the text does not end it.
    std::optional<TextVersionEntry> got = scanTextProject(c.text.data(), c.text.size());
    // This must stay fatal: the comparisons below dereference got.
    ASSERT_EQ(got.has_value(), c.expected.found);
    if (!got) continue;
    EXPECT_EQ(got->major, c.expected.entry.major);
    EXPECT_EQ(got->minor, c.expected.entry.minor);
    EXPECT_EQ(got->release, c.expected.entry.release);
    EXPECT_EQ(got->revision, c.expected.entry.revision);
    EXPECT_EQ(got->isX64, c.expected.entry.isX64);
  }
}

// The file arrives in pieces of whatever size the reads give; a piece boundary inside the key, inside a CR LF
// pair or inside a number must not change the answer.
TEST(TextProjectScanner, PieceBoundariesDoNotMatter) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The answer for the undivided text is the reference here, so a wrong rule shows in the test
    // above and a boundary error in this one.
    std::optional<TextVersionEntry> whole = scanTextProject(c.text.data(), c.text.size());
    // Pieces of one byte put a boundary between every two neighbouring bytes; two and three also
    // cover pieces that hold a boundary character together with its neighbours.
    for (std::size_t piece = 1; piece <= 3; ++piece) {
      TextProjectScanner scanner;
      // For the empty text the loop does not run, so finish() is also tried on a scanner that was
      // never fed.
      for (std::size_t at = 0; at < c.text.size(); at += piece)
        scanner.feed(c.text.data() + at, std::min(piece, c.text.size() - at));
      std::optional<TextVersionEntry> got = scanner.finish();
      ASSERT_EQ(got.has_value(), whole.has_value());
      if (!got) continue;
      EXPECT_EQ(got->major, whole->major);
      EXPECT_EQ(got->minor, whole->minor);
      EXPECT_EQ(got->release, whole->release);
      EXPECT_EQ(got->revision, whole->revision);
      EXPECT_EQ(got->isX64, whole->isX64);
    }
  }
}

// The key line ends without a closing quote, which settles the answer as "no entry".
TEST(TextProjectScanner, StopsAtTheKeyLine) {
  TextProjectScanner scanner;
  std::string head = "VANTO_Version=\"4.5\n";
  scanner.feed(head.data(), head.size());
  // decided() means that more input cannot change the answer, not that an entry was found.
  EXPECT_TRUE(scanner.decided());
  std::string more = "VANTO_Version=\"4.6\"\n";
  scanner.feed(more.data(), more.size());
  // Without the early stop, the well-formed second line would give 4.6 here.
  EXPECT_FALSE(scanner.finish().has_value());
}

}  // namespace
}  // namespace vanto::discovery
