/*
 * Cuts dotted version text into four pieces and converts them to numbers. A release stamp goes
 * through the same split as the product version and can replace only the last two pieces.
 * Conversion comes last, so the split does not check for digits.
 */
#include "discovery/version_numbers.h"

#include "platform/ascii_text.h"

namespace vanto::discovery {

std::optional<VersionParts> splitFourParts(std::u16string_view text) {
  VersionParts parts;
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t stop = text.find(u'.', pos);
    if (stop == std::u16string_view::npos) return std::nullopt;
    // Empty parts are kept: "4..6.1" gives "4", "", "6" and "1".
    parts[i] = std::u16string(text.substr(pos, stop - pos));
    pos = stop + 1;
  }
  // A stream read of the last part fails when nothing at all is left.
  if (pos >= text.size()) return std::nullopt;
  size_t end = text.find(u'\n', pos);
  parts[3] = std::u16string(text.substr(pos, end == std::u16string_view::npos ? std::u16string_view::npos : end - pos));
  return parts;
}

std::optional<ReleaseNumbers> releaseNumbers(std::u16string_view productVersion,
                                             const std::optional<std::u16string>& releaseStamp) {
  std::optional<VersionParts> parts = splitFourParts(productVersion);
  if (!parts) return std::nullopt;
  if (releaseStamp) {
    if (std::optional<VersionParts> stamp = splitFourParts(*releaseStamp)) {
      (*parts)[2] = (*stamp)[2];
      (*parts)[3] = (*stamp)[3];
    }
  }
  using platform::leadingInteger;
  return ReleaseNumbers{leadingInteger((*parts)[0]), leadingInteger((*parts)[1]), leadingInteger((*parts)[2]),
                        leadingInteger((*parts)[3])};
}

bool descriptionSaysUnicode(std::u16string_view fileDescription) {
  return fileDescription.find(u"Unicode") != std::u16string_view::npos;
}

}  // namespace vanto::discovery
