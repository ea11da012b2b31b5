// The UTF-8 and single-byte conversions that every file name and every console line goes through.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace vanto::platform {
namespace {

// Each byte of a malformed sequence travels as the lone surrogate U+DC00 + byte, so that every native file
// name, UTF-8 or not, can be named again.
TEST(Utf8, MalformedInputBecomesOneEscapePerByte) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string units;
  };
  auto e = [](unsigned char b) { return std::u16string(1, static_cast<char16_t>(0xDC00 + b)); };
  const Case cases[] = {
      {"two-byte form", "\xC3\xA9", u"\u00E9"},
      {"three-byte form", "\xE6\xA8\xA1", u"\u6A21"},
      {"four-byte form as a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"stray continuation byte", "a\x80z", u"a" + e(0x80) + u"z"},
      {"byte that never occurs", "\xFF\xFE", e(0xFF) + e(0xFE)},
      {"a Latin-1 name", "M\xFCller", u"M" + e(0xFC) + u"ller"},
      {"overlong slash in two bytes", "\xC0\xAF", e(0xC0) + e(0xAF)},
      {"overlong slash in three bytes", "\xE0\x80\xAF", e(0xE0) + e(0x80) + e(0xAF)},
      {"overlong euro sign in four bytes", "\xF0\x82\x82\xAC", e(0xF0) + e(0x82) + e(0x82) + e(0xAC)},
      {"encoded high surrogate", "\xED\xA0\x80", e(0xED) + e(0xA0) + e(0x80)},
      {"encoded low surrogate", "\xED\xBF\xBF", e(0xED) + e(0xBF) + e(0xBF)},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", e(0xF4) + e(0x90) + e(0x80) + e(0x80)},
      {"sequence cut by the end", "ok\xE2\x82", u"ok" + e(0xE2) + e(0x82)},
      {"sequence cut by an ASCII byte", "\xE2\x82" "A", e(0xE2) + e(0x82) + u"A"},
      {"embedded NUL is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromUtf8(c.bytes), c.units) << c.what;
    EXPECT_EQ(toUtf8(fromUtf8(c.bytes)), c.bytes) << c.what << ": back to the same bytes";
  }
}

TEST(Utf8, AnyByteStringSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(toUtf8(fromUtf8(all)), all);
  for (int a = 0x80; a < 256; ++a)
    for (int b = 0; b < 256; b += 7) {
      const std::string pair{static_cast<char>(a), static_cast<char>(b), static_cast<char>(0xBF)};
      ASSERT_EQ(toUtf8(fromUtf8(pair)), pair) << a << " " << b;
    }
}

TEST(Utf8, LoneSurrogatesBecomeTheReplacementCharacter) {
  // ... except U+DC80..U+DCFF, which stand for the bytes 0x80..0xFF.
  EXPECT_EQ(toUtf8(u"a\xDCFCz"), "a\xFCz");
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
