// Splitting the four-part release numbers of product versions, release stamps and project files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanto::discovery {

using VersionParts = std::array<std::u16string, 4>;

// Reads three parts each up to the next full stop and a fourth up to the end of the text or a line feed.
// Empty when the text runs out before the fourth part begins (fewer than four parts). A fifth part stays joined
// to the fourth: "4.96.4.6.1" gives the fourth part "6.1".
std::optional<VersionParts> splitFourParts(std::u16string_view text);

// The numbers an installation reports, from its product version and optional release stamp text. The stamp's
// third and fourth parts replace those of the product version when the stamp has four parts; its first two are
// ignored. Empty when the product version has fewer than four parts.
struct ReleaseNumbers {
  std::int32_t major, minor, release, revision;
};
std::optional<ReleaseNumbers> releaseNumbers(std::u16string_view productVersion,
                                             const std::optional<std::u16string>& releaseStamp);

// Releases 3.0 to 3.13 come in two flavours told apart by the engine library's description; all others are
// Unicode.
inline bool flavourNeedsDescription(std::int32_t major, std::int32_t minor) { return major == 3 && minor < 14; }
bool descriptionSaysUnicode(std::u16string_view fileDescription);

}  // namespace vanto::discovery
