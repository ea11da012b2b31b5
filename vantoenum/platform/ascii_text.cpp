/*
 * Compares text without regard to ASCII case and reads leading decimal numbers, for narrow and
 * UTF-16 text alike. The public overloads forward to templates that widen each unit to char16_t,
 * so both widths share one folding rule and one number reader, a small state machine fed unit by
 * unit.
 */
#include "platform/ascii_text.h"

#include <limits>
#include <type_traits>

namespace vanto::platform {
namespace {

template <typename Char>
bool equalsFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  // Going through the unsigned type keeps a byte such as 0xE9 at 0x00E9 where char is signed; it
  // would otherwise widen to 0xFFE9.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(a[i]))) !=
        lowerAscii(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(b[i]))))
      return false;
  return true;
}

template <typename Char>
std::int32_t leadingIntegerOf(std::basic_string_view<Char> text) {
  LeadingIntegerReader reader;
  for (std::size_t i = 0; i < text.size() && !reader.stopped(); ++i)
    reader.take(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(text[i])));
  return reader.value();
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

void LeadingIntegerReader::take(char16_t c) {
  constexpr std::int64_t kBeyondMax = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  switch (phase_) {
    case Phase::Blanks:
      if (c == u' ' || (c >= u'\t' && c <= u'\r')) return;
      // Set before the sign test, so a second sign counts as a non-digit: "+-5" gives 0.
      phase_ = Phase::Digits;
      if (c == u'+' || c == u'-') {
        negative_ = c == u'-';
        return;
      }
      [[fallthrough]];
    case Phase::Digits:
      if (c < u'0' || c > u'9') {
        phase_ = Phase::Stopped;
        return;
      }
      magnitude_ = magnitude_ * 10 + (c - u'0');
      // Clamping after each digit keeps the next multiplication by ten well inside 64 bits,
      // however long the number is.
      if (magnitude_ > kBeyondMax) magnitude_ = kBeyondMax;
      return;
    case Phase::Stopped:
      return;
  }
}

std::int32_t LeadingIntegerReader::value() const {
  std::int64_t v = negative_ ? -magnitude_ : magnitude_;
  // Only a positive value can exceed the range here: a magnitude of 2147483648 becomes 2147483647,
  // while its negation fits exactly.
  if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace vanto::platform
