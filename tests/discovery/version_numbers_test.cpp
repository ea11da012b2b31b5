/*
 * Tests how version texts become numbers and how the flavour of an installation is decided. A
 * table feeds releaseNumbers a product version with an optional stamp, and further tests pin down
 * the integer parsing and the two flavour functions. The tests share no state and can run in any
 * order.
 */
#include "discovery/version_numbers.h"

#include <gtest/gtest.h>

#include "platform/ascii_text.h"

namespace vanto::discovery {
namespace {

TEST(VersionNumbers, ProductVersionAndStamp) {
  struct Case {
    const char16_t* product;
    std::optional<std::u16string> stamp;
    bool ok;
    ReleaseNumbers expected;
  } cases[] = {
      {u"4.96.4.6", std::nullopt, true, {4, 96, 4, 6}},
      {u"4.96.4.6", u"4.96.7.21\n", true, {4, 96, 7, 21}},
      {u"4.96.4.6", u"9.9.7.21\n", true, {4, 96, 7, 21}},  // the stamp's first two parts are ignored
      {u"4.96.4.6", u"4.96.7.21", true, {4, 96, 7, 21}},   // the end of the file ends the fourth part
      {u"4.96.4.6", u"4.96.7", true, {4, 96, 4, 6}},       // a stamp of three parts changes nothing
      {u"4.96.4.6", u"", true, {4, 96, 4, 6}},
      {u"4.96.4.6.1", std::nullopt, true, {4, 96, 4, 6}},  // a fifth part stays joined to the fourth
      {u" 4.+96.-1.7x", std::nullopt, true, {4, 96, -1, 7}},
      {u"a.b.c.d", std::nullopt, true, {0, 0, 0, 0}},
      {u"4.96.4", std::nullopt, false, {}},
      {u"4.96.4.", std::nullopt, false, {}},
      {u"4, 96, 4, 6", std::nullopt, false, {}},
      {u"", std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    std::optional<ReleaseNumbers> got = releaseNumbers(c.product, c.stamp);
    // The message narrows the text unit by unit, which is enough because the table's product texts
    // are plain ASCII.
    ASSERT_EQ(got.has_value(), c.ok) << std::string(c.product, c.product + std::char_traits<char16_t>::length(c.product));
    if (!got) continue;
    EXPECT_EQ(got->major, c.expected.major);
    EXPECT_EQ(got->minor, c.expected.minor);
    EXPECT_EQ(got->release, c.expected.release);
    EXPECT_EQ(got->revision, c.expected.revision);
  }
}

TEST(VersionNumbers, LeadingIntegerLikeAtoi) {
  EXPECT_EQ(platform::leadingInteger(std::u16string_view(u"  -12abc")), -12);
  EXPECT_EQ(platform::leadingInteger(std::string_view("+7")), 7);
  EXPECT_EQ(platform::leadingInteger(std::string_view("")), 0);
  EXPECT_EQ(platform::leadingInteger(std::string_view("x1")), 0);
  // Values out of range are clamped to the limits of a 32-bit int instead of wrapping around.
  EXPECT_EQ(platform::leadingInteger(std::string_view("99999999999")), 2147483647);
  // Written as a subtraction because 2147483648 does not fit in an int.
  EXPECT_EQ(platform::leadingInteger(std::string_view("-99999999999")), -2147483647 - 1);
}

TEST(VersionNumbers, FlavourRule) {
  EXPECT_TRUE(flavourNeedsDescription(3, 0));
  // Minor counts as a whole number: 13 is still inside the range and 14 is outside.
  EXPECT_TRUE(flavourNeedsDescription(3, 13));
  EXPECT_FALSE(flavourNeedsDescription(3, 14));
  EXPECT_FALSE(flavourNeedsDescription(2, 5));
  EXPECT_FALSE(flavourNeedsDescription(4, 1));
  EXPECT_TRUE(descriptionSaysUnicode(u"Vanto Engine (Unicode)"));
  // The match is case-sensitive.
  EXPECT_FALSE(descriptionSaysUnicode(u"Vanto Engine (unicode)"));
}

}  // namespace
}  // namespace vanto::discovery
