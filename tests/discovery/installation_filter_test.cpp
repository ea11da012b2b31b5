#include "discovery/installation_filter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/version_range.h"
#include "platform/text.h"

namespace vanto::discovery {
namespace {

std::u16string u16(const std::string& s) { return platform::fromUtf8(s); }

std::string trimmed(const std::string& s) {
  const std::size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

VersionNumbers version(const std::string& text) {
  std::optional<VersionNumbers> v = parseVersion(u16(text));
  if (!v) ADD_FAILURE() << "the table holds a malformed version " << text;
  return v.value_or(VersionNumbers{});
}

// The table that the Python package's tests run as well.
TEST(VersionRanges, TheSharedTableOfCases) {
  std::ifstream in(VANTO_VERSION_RANGE_CASES);
  ASSERT_TRUE(in) << VANTO_VERSION_RANGE_CASES;
  int ranges = 0, malformed = 0;
  for (std::string line; std::getline(in, line);) {
    if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
    std::vector<std::string> fields;
    for (std::size_t at = 0;; ++at) {
      const std::size_t bar = line.find('|', at);
      fields.push_back(trimmed(line.substr(at, bar - at)));
      if (bar == std::string::npos) break;
      at = bar;
    }
    SCOPED_TRACE(line);
    std::optional<VersionRange> range = parseVersionRange(u16(fields[0]));
    if (fields.size() == 2 && fields[1] == "malformed") {
      EXPECT_FALSE(range.has_value());
      ++malformed;
      continue;
    }
    ASSERT_EQ(fields.size(), 3u);
    ASSERT_TRUE(range.has_value());
    // The written-out form means the same range.
    std::optional<VersionRange> again = parseVersionRange(versionRangeText(*range));
    ASSERT_TRUE(again.has_value()) << platform::toUtf8(versionRangeText(*range));
    for (const std::string& v : words(fields[1])) {
      EXPECT_TRUE(range->contains(version(v))) << v << " should be inside";
      EXPECT_TRUE(again->contains(version(v))) << v << " should be inside the written-out form";
    }
    for (const std::string& v : words(fields[2])) {
      EXPECT_FALSE(range->contains(version(v))) << v << " should be outside";
      EXPECT_FALSE(again->contains(version(v))) << v << " should be outside the written-out form";
    }
    ++ranges;
  }
  EXPECT_GE(ranges, 15);
  EXPECT_GE(malformed, 30);
}

TEST(VersionRanges, BlanksAndNumbersStated) {
  struct Case {
    const char16_t* text;
    bool ok;
  } ranges[] = {
      {u"", false}, {u"   ", false}, {u"\t", false}, {u"  4.5  ", true}, {u"\t[4.5]\t", true}, {u"[ , ]", true},
      {u"[\t4.5\t,\t5\t)", true}, {u"[4.5,5.0) ", true}, {u"4.5\n", false}, {u"\u0664.5", false},
  };
  for (const Case& c : ranges)
    EXPECT_EQ(parseVersionRange(c.text).has_value(), c.ok) << platform::toUtf8(c.text);

  struct Stated {
    const char16_t* text;
    int count;
    VersionNumbers numbers;
  } versions[] = {
      {u"4", 1, {4, 0, 0, 0}}, {u"4.5", 2, {4, 5, 0, 0}}, {u"4.5.2", 3, {4, 5, 2, 0}}, {u"04.05.2.11", 4, {4, 5, 2, 11}},
  };
  for (const Stated& s : versions) {
    int count = 0;
    EXPECT_EQ(parseVersion(s.text, &count), s.numbers) << platform::toUtf8(s.text);
    EXPECT_EQ(count, s.count) << platform::toUtf8(s.text);
  }
}

InstallationRecord record(const char16_t* path, VersionNumbers v, bool isUnicode, bool isX64, bool isViewer,
                          bool isInstallFree) {
  InstallationRecord r;
  r.major = v[0];
  r.minor = v[1];
  r.release = v[2];
  r.revision = v[3];
  r.isUnicode = isUnicode;
  r.isX64 = isX64;
  r.isViewer = isViewer;
  r.isInstallFree = isInstallFree;
  r.path = path;
  return r;
}

TEST(InstallationFilters, EachAloneAndCombined) {
  constexpr bool U = true, A = false, X64 = true, X86 = false, V = true, F = false, FREE = true, REG = false;
  // In discovery order; two copies share the highest version, so that --latest must take the first of them.
  const std::vector<InstallationRecord> records = {
      record(u"47", {4, 7, 0, 3}, U, X64, F, REG),     record(u"45", {4, 5, 2, 11}, U, X86, F, REG),
      record(u"313", {3, 13, 2, 1}, A, X86, F, REG),   record(u"45v", {4, 5, 2, 11}, U, X86, V, REG),
      record(u"120", {12, 0, 3, 4}, U, X64, F, FREE),  record(u"120b", {12, 0, 3, 4}, U, X86, F, FREE),
      record(u"45n", {4, 5, -1, -1}, U, X64, F, FREE),
  };
  auto range = [](const char16_t* text) { return parseVersionRange(text).value(); };
  struct Case {
    const char* name;
    InstallationFilter filter;
    std::vector<std::u16string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing asked", {}, {u"47", u"45", u"313", u"45v", u"120", u"120b", u"45n"}},
      {"that release or newer", {range(u"4.5")}, {u"47", u"45", u"45v", u"120", u"120b", u"45n"}},
      {"an interval", {range(u"[4.5,5.0)")}, {u"47", u"45", u"45v", u"45n"}},
      {"exactly, a missing release counting as 0", {range(u"[4.5]")}, {u"45n"}},
      {"exactly, four numbers", {range(u"[4.5.2.11]")}, {u"45", u"45v"}},
      {"below", {range(u"(,4.5)")}, {u"313"}},
      {"x64", {std::nullopt, true}, {u"47", u"120", u"45n"}},
      {"x86", {std::nullopt, false}, {u"45", u"313", u"45v", u"120b"}},
      {"ASCII", {std::nullopt, std::nullopt, false}, {u"313"}},
      {"viewers", {std::nullopt, std::nullopt, std::nullopt, true}, {u"45v"}},
      {"full", {std::nullopt, std::nullopt, std::nullopt, false}, {u"47", u"45", u"313", u"120", u"120b", u"45n"}},
      {"installation-free", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}, {u"120", u"120b", u"45n"}},
      {"registered", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}, {u"47", u"45", u"313", u"45v"}},
      {"latest: the first of equals", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
       {u"120"}},
      {"latest x86", {std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, true}, {u"120b"}},
      {"latest registered full Unicode", {std::nullopt, std::nullopt, true, false, false, true}, {u"47"}},
      {"latest 4.x", {range(u"[4,5)"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}, {u"47"}},
      {"latest of 4.5.x: release 2 over a missing one", {range(u"[4.5,4.6)"), std::nullopt, std::nullopt,
                                                          std::nullopt, std::nullopt, true}, {u"45"}},
      {"x64 viewers: none", {std::nullopt, true, std::nullopt, true}, {}},
      {"latest of none", {range(u"13"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> got;
    for (std::size_t i : filterInstallations(records, c.filter)) got.push_back(records[i].path);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  EXPECT_TRUE(filterInstallations({}, {}).empty());
}

TEST(InstallationFilters, PlatformAndFlavourNames) {
  struct Case {
    const char16_t* name;
    std::optional<bool> platform, flavour;
  } cases[] = {
      {u"x64", true, std::nullopt},    {u"X64", true, std::nullopt},   {u"x86", false, std::nullopt},
      {u"X86", false, std::nullopt},   {u"Unicode", std::nullopt, true}, {u"UNICODE", std::nullopt, true},
      {u"ascii", std::nullopt, false}, {u"ASCII", std::nullopt, false},  {u"amd64", std::nullopt, std::nullopt},
      {u"x64 ", std::nullopt, std::nullopt}, {u"", std::nullopt, std::nullopt}, {u"Unicod", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platformIsX64(c.name), c.platform) << platform::toUtf8(c.name);
    EXPECT_EQ(flavorIsUnicode(c.name), c.flavour) << platform::toUtf8(c.name);
  }
}

}  // namespace
}  // namespace vanto::discovery
