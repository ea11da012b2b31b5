#include "platform/ascii_text.h"

#include <limits>
#include <type_traits>

namespace vanto::platform {
namespace {

template <typename Char>
bool equalsFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(a[i]))) !=
        lowerAscii(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(b[i]))))
      return false;
  return true;
}

template <typename Char>
std::int32_t leadingIntegerOf(std::basic_string_view<Char> text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::size_t i = 0;
  while (i < text.size() && (text[i] == Char(' ') || (text[i] >= Char('\t') && text[i] <= Char('\r')))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-'))) negative = text[i++] == Char('-');
  // Held at one beyond the largest value, so that the negative limit stays reachable and nothing overflows.
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= Char('0') && text[i] <= Char('9'); ++i) {
    value = value * 10 + (text[i] - Char('0'));
    if (value > kMax + 1) value = kMax + 1;
  }
  if (negative) value = -value;
  if (value > kMax) value = kMax;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::u16string lowerAscii(std::u16string text) {
  for (char16_t& c : text) c = lowerAscii(c);
  return text;
}

bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) { return equalsFolded(a, b); }
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) { return equalsFolded(a, b); }

std::int32_t leadingInteger(std::u16string_view text) { return leadingIntegerOf(text); }
std::int32_t leadingInteger(std::string_view text) { return leadingIntegerOf(text); }

}  // namespace vanto::platform
