// Matching the names of installation keys in the registry against the installer's name patterns.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace vanto::discovery {

struct KeyNamePattern {
  const char16_t* format;  // two %d conversions
  bool isViewer;
};

// The patterns in the order in which they are tried.
extern const std::array<KeyNamePattern, 10> kKeyNamePatterns;

// Scans text with a format that holds literal characters, white space and %d conversions, as swscanf does:
// white space in the format matches any run of white space (also none), %d skips white space and reads an
// optional sign and decimal digits. Returns the number of conversions made; numbers receives them.
int scanDecimals(const std::u16string& text, const char16_t* format, int* numbers, int capacity);

// Writes format with its %d conversions replaced by numbers in plain decimal, as wsprintfW does.
std::u16string formatDecimals(const char16_t* format, const int* numbers, int count);

// True when the name is exactly what the pattern produces for the two numbers it holds: both numbers scan,
// and formatting them again gives the name back (exact words and spacing, no leading zeros or plus sign).
bool keyNameMatches(const std::u16string& name, const KeyNamePattern& pattern);

}  // namespace vanto::discovery
