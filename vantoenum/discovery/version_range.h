// Ranges of releases as scripts ask for them: "4.5" (that release or newer), "[4.5,5.0)" (an interval, square
// brackets inclusive, round ones exclusive, either side may be empty) and "[4.5]" (exactly that).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/records.h"

namespace vanto::discovery {

// major, minor, release, revision; numbers a text leaves out are 0.
using VersionNumbers = std::array<std::int32_t, 4>;

// One to four decimal numbers separated by full stops, nothing else (no blanks, signs or empty parts; each
// number fits 31 bits). stated, when given, receives how many numbers the text had.
std::optional<VersionNumbers> parseVersion(std::u16string_view text, int* stated = nullptr);

// An installation's numbers; a release or revision it does not state (-1) counts as 0.
VersionNumbers installationVersion(const InstallationRecord& record);

struct VersionBound {
  VersionNumbers version{};
  bool inclusive = true;
};

struct VersionRange {
  std::optional<VersionBound> low;   // none: no lower bound
  std::optional<VersionBound> high;  // none: no upper bound
  bool contains(const VersionNumbers& version) const;
};

// The range a text names, or none when it is malformed. Blanks are allowed around the text and around each
// version inside brackets. A range that no version can fall into ("[5.0,4.5]", "(4.5,4.5)") is malformed too:
// it can only be a slip.
std::optional<VersionRange> parseVersionRange(std::u16string_view text);

// The range in the form the parser reads, with every bound written in four numbers: "[4.5.0.0,5.0.0.0)".
std::u16string versionRangeText(const VersionRange& range);

// The forms, for the message about a malformed range.
extern const char16_t kVersionRangeForms[];

}  // namespace vanto::discovery
