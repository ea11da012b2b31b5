// The UTF-8 and single-byte conversions that every file name and every console line goes through.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace vanto::platform {
namespace {

TEST(Utf8, MalformedInputBecomesOneReplacementPerByte) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string units;
  };
  const std::u16string r = u"\uFFFD";
  const Case cases[] = {
      {"two-byte form", "\xC3\xA9", u"\u00E9"},
      {"three-byte form", "\xE6\xA8\xA1", u"\u6A21"},
      {"four-byte form as a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"stray continuation byte", "a\x80z", u"a" + r + u"z"},
      {"byte that never occurs", "\xFF\xFE", r + r},
      {"overlong slash in two bytes", "\xC0\xAF", r + r},
      {"overlong slash in three bytes", "\xE0\x80\xAF", r + r + r},
      {"overlong euro sign in four bytes", "\xF0\x82\x82\xAC", r + r + r + r},
      {"encoded high surrogate", "\xED\xA0\x80", r + r + r},
      {"encoded low surrogate", "\xED\xBF\xBF", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"sequence cut by the end", "ok\xE2\x82", u"ok" + r + r},
      {"sequence cut by an ASCII byte", "\xE2\x82" "A", r + r + u"A"},
      {"embedded NUL is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(fromUtf8(c.bytes), c.units) << c.what;
}

TEST(Utf8, LoneSurrogatesBecomeTheReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(toUtf8(u"\xD800"), r);                       // high surrogate alone
  EXPECT_EQ(toUtf8(u"a\xDC00z"), "a" + r + "z");         // low surrogate alone
  EXPECT_EQ(toUtf8(u"\xDC00\xD800"), r + r);             // a pair in the wrong order is two lone halves
  EXPECT_EQ(toUtf8(u"\xD83D"), r);                       // high surrogate cut by the end
  EXPECT_EQ(toUtf8(u"\xD83D\xD83D\xDE00"), r + "\xF0\x9F\x98\x80");  // a second high one pairs
}

TEST(Utf8, EveryScalarValueSurvivesTheRoundTrip) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::u16string units;
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    const std::string bytes = toUtf8(units);
    const std::size_t expected = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    ASSERT_EQ(bytes.size(), expected) << std::hex << static_cast<unsigned long>(c);  // always the shortest form
    ASSERT_EQ(fromUtf8(bytes), units) << std::hex << static_cast<unsigned long>(c);
  }
}

TEST(Latin1, BytesMapToTheUnitOfTheSameValueAndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string wide = widenLatin1(all);
  ASSERT_EQ(wide.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(wide[static_cast<std::size_t>(b)], static_cast<char16_t>(b));
  std::string back;
  ASSERT_TRUE(narrowLatin1(wide, back));
  EXPECT_EQ(back, all);
  EXPECT_FALSE(narrowLatin1(u"caf\u00E9 \u20AC", back));  // the euro sign has no single byte
}

}  // namespace
}  // namespace vanto::platform
