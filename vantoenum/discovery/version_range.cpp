#include "discovery/version_range.h"

#include <limits>

#include "discovery/property_encoding.h"

namespace vanto::discovery {

const char16_t kVersionRangeForms[] =
    u"4.5 (that release or newer), [4.5,5.0) (an interval: [ ] inclusive, ( ) exclusive, either side may be "
    u"empty, as in (,5.0)) or [4.5] (exactly that); a version has one to four numbers";

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// One side of an interval: empty (no bound) or a version.
bool parseSide(std::u16string_view text, bool inclusive, std::optional<VersionBound>& bound) {
  text = trimmed(text);
  if (text.empty()) return true;
  std::optional<VersionNumbers> version = parseVersion(text);
  if (!version) return false;
  bound = VersionBound{*version, inclusive};
  return true;
}

// True when some version lies between the two bounds.
bool canHoldAVersion(const VersionRange& r) {
  if (!r.low || !r.high) return true;
  if (r.low->version != r.high->version) return r.low->version < r.high->version;
  return r.low->inclusive && r.high->inclusive;
}

std::u16string versionText(const VersionNumbers& v) {
  return decimal(v[0]) + u"." + decimal(v[1]) + u"." + decimal(v[2]) + u"." + decimal(v[3]);
}

}  // namespace

std::optional<VersionNumbers> parseVersion(std::u16string_view text, int* stated) {
  VersionNumbers numbers{};
  int count = 0;
  std::size_t at = 0;
  while (true) {
    if (count == 4) return std::nullopt;  // a fifth number
    std::int64_t value = 0;
    const std::size_t begin = at;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
      value = value * 10 + (text[at] - u'0');
      if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    if (at == begin) return std::nullopt;  // an empty part, or a character that is no digit
    numbers[count++] = static_cast<std::int32_t>(value);
    if (at == text.size()) break;
    if (text[at] != u'.') return std::nullopt;
    ++at;
  }
  if (stated) *stated = count;
  return numbers;
}

VersionNumbers installationVersion(const InstallationRecord& r) {
  return {r.major, r.minor, r.release < 0 ? 0 : r.release, r.revision < 0 ? 0 : r.revision};
}

bool VersionRange::contains(const VersionNumbers& v) const {
  if (low && (low->inclusive ? v < low->version : v <= low->version)) return false;
  if (high && (high->inclusive ? v > high->version : v >= high->version)) return false;
  return true;
}

std::optional<VersionRange> parseVersionRange(std::u16string_view text) {
  text = trimmed(text);
  VersionRange range;
  if (text.empty()) return std::nullopt;
  const char16_t open = text.front();
  if (open != u'[' && open != u'(') {
    // A bare version: that release or newer.
    std::optional<VersionNumbers> version = parseVersion(text);
    if (!version) return std::nullopt;
    range.low = VersionBound{*version, true};
    return range;
  }
  const char16_t close = text.back();
  if (text.size() < 2 || (close != u']' && close != u')')) return std::nullopt;
  const std::u16string_view inside = text.substr(1, text.size() - 2);
  const std::size_t comma = inside.find(u',');
  if (comma == std::u16string_view::npos) {
    // [4.5]: exactly that version; the round forms would hold nothing.
    if (open != u'[' || close != u']') return std::nullopt;
    std::optional<VersionNumbers> version = parseVersion(trimmed(inside));
    if (!version) return std::nullopt;
    range.low = range.high = VersionBound{*version, true};
    return range;
  }
  if (!parseSide(inside.substr(0, comma), open == u'[', range.low) ||
      !parseSide(inside.substr(comma + 1), close == u']', range.high) || !canHoldAVersion(range))
    return std::nullopt;
  return range;
}

std::u16string versionRangeText(const VersionRange& r) {
  if (r.low && r.high && r.low->version == r.high->version) return u"[" + versionText(r.low->version) + u"]";
  std::u16string text = r.low ? (r.low->inclusive ? u"[" : u"(") + versionText(r.low->version) : u"(";
  text += u",";
  text += r.high ? versionText(r.high->version) + (r.high->inclusive ? u"]" : u")") : u")";
  return text;
}

}  // namespace vanto::discovery
