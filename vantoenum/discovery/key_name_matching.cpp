/*
 * Recognises installation key names by a round trip. scanDecimals reads the two numbers out of a
 * name, formatDecimals writes them back into the same pattern, and keyNameMatches accepts the name
 * only when the result is identical. The scan alone is too lenient, because it lets extra blanks,
 * signs, leading zeros and differing text after the second number pass.
 */
#include "discovery/key_name_matching.h"

#include <cstdint>
#include <limits>

#include "discovery/property_encoding.h"

namespace vanto::discovery {

// For the same two numbers each format gives a different text, so a name fits at most one entry.
const std::array<KeyNamePattern, 10> kKeyNamePatterns = {{
    {u"VANTO %d.%d Unicode x64", false},
    {u"VANTO %d.%d x64", false},
    {u"VANTO %d.%d Unicode", false},
    {u"VANTO %d.%d", false},
    {u"VANTO %d.%d x86", false},
    {u"VANTO Viewer %d.%d Unicode x64", true},
    {u"VANTO Viewer %d.%d x64", true},
    {u"VANTO Viewer %d.%d Unicode", true},
    {u"VANTO Viewer %d.%d", true},
    {u"VANTO Viewer %d.%d x86", true},
}};

namespace {

bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

int scanDecimals(const std::u16string& text, const char16_t* format, int* numbers, int capacity) {
  size_t t = 0;
  int converted = 0;
  for (const char16_t* f = format; *f; ++f) {
    if (isSpace(*f)) {
      while (t < text.size() && isSpace(text[t])) ++t;
      continue;
    }
    if (f[0] == u'%' && f[1] == u'd') {
      ++f;
      while (t < text.size() && isSpace(text[t])) ++t;
      size_t start = t;
      bool negative = false;
      if (t < text.size() && (text[t] == u'+' || text[t] == u'-')) negative = text[t++] == u'-';
      if (t >= text.size() || !isDigit(text[t])) {
        t = start;
        return converted;
      }
      // Accumulate with wrap-around, as the C library does on overflow in practice; such a value never formats
      // back to the same digits, so the name fails the re-format check either way.
      std::uint32_t value = 0;
      while (t < text.size() && isDigit(text[t])) value = value * 10u + static_cast<std::uint32_t>(text[t++] - u'0');
      // Unsigned arithmetic keeps the negation defined for every value: for "-8", 0u - 8 is
      // 4294967288, which the cast below turns into -8.
      if (negative) value = 0u - value;
      // Conversions beyond the capacity are still counted but not stored, so the result can exceed
      // the number of values written.
      if (converted < capacity) numbers[converted] = static_cast<int>(value);
      ++converted;
      continue;
    }
    if (t >= text.size() || text[t] != *f) return converted;
    ++t;
  }
  return converted;
}

std::u16string formatDecimals(const char16_t* format, const int* numbers, int count) {
  std::u16string out;
  int used = 0;
  for (const char16_t* f = format; *f; ++f) {
    if (f[0] == u'%' && f[1] == u'd') {
      ++f;
      out += decimal(used < count ? numbers[used] : 0);
      ++used;
    } else {
      out += *f;
    }
  }
  return out;
}

bool keyNameMatches(const std::u16string& name, const KeyNamePattern& pattern) {
  int numbers[2] = {0, 0};
  if (scanDecimals(name, pattern.format, numbers, 2) != 2) return false;
  // "VANTO 3.8" also yields two numbers with the pattern "VANTO %d.%d x64", since the scan stops
  // only after the second one; formatting gives "VANTO 3.8 x64", which differs, so the name is
  // refused. "VANTO 03.8" fails likewise against "VANTO %d.%d", which gives "VANTO 3.8".
  return formatDecimals(pattern.format, numbers, 2) == name;
}

}  // namespace vanto::discovery
