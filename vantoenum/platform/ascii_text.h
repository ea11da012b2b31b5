// Text rules the system takes from the C runtime's "C" locale, written out so that they do not depend on the
// locale of the process: case folding of A to Z only, and decimal reading in the manner of atoi and _wtoi.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vanto::platform {

// A to Z become a to z; every other unit (also the non-ASCII letters) stays as it is.
inline char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }
std::u16string lowerAscii(std::u16string text);

// Equality with A to Z folded to a to z and every other unit compared as it is.
bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Decimal conversion in the manner of atoi and _wtoi: leading white space and one sign allowed, conversion stops
// at the first non-digit, no digits give 0; values beyond 32 bits saturate at the nearest limit.
std::int32_t leadingInteger(std::u16string_view text);
std::int32_t leadingInteger(std::string_view text);

// leadingInteger over text that arrives one unit at a time: value() is what leadingInteger gives for the units
// taken so far. Units after the number ends are ignored.
class LeadingIntegerReader {
 public:
  void take(char16_t c);
  std::int32_t value() const;
  bool stopped() const { return phase_ == Phase::Stopped; }

 private:
  enum class Phase { Blanks, Digits, Stopped };
  Phase phase_ = Phase::Blanks;
  bool negative_ = false;
  std::int64_t magnitude_ = 0;  // held at one beyond the largest value, so the negative limit stays reachable
};

}  // namespace vanto::platform
