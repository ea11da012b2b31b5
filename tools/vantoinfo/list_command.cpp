// list: the installations that discovery finds.
#include <algorithm>
#include <array>

#include "commands.h"
#include "console_output.h"
#include "tool_messages.h"
#include "discovery/installation_discovery.h"
#include "discovery/property_encoding.h"

namespace vanto::tool {
namespace {

// The nine properties, in the order the table and the JSON objects show them.
constexpr std::array<const char16_t*, 9> kColumns = {u"Major",    u"Minor",    u"Release",       u"Revision", u"Flavor",
                                                     u"Platform", u"IsViewer", u"IsInstallFree", u"Path"};

// Writes one object per line between bracket lines. With no maps the two brackets still come out,
// which is a valid empty array.
void printJson(const std::vector<discovery::PropertyMap>& maps) {
  outLine(u"[");
  for (size_t i = 0; i < maps.size(); ++i) {
    out(u"  {");
    for (size_t c = 0; c < kColumns.size(); ++c) {
      if (c) out(u", ");
      // Both the name and the value are encoded here. The lookup uses at, so each map has to hold
      // all nine properties; a missing one is not skipped.
      out(jsonString(kColumns[c]) + u": " + jsonString(maps[i].at(kColumns[c])));
    }
    outLine(i + 1 < maps.size() ? u"}," : u"}");
  }
  outLine(u"]");
}

void printTable(const std::vector<discovery::PropertyMap>& maps) {
  if (maps.empty()) {
    outLine(u"No installations found.");
    return;
  }
  // A column is as wide as its longest text, header included, counted in UTF-16 units.
  std::array<size_t, kColumns.size()> width{};
  for (size_t c = 0; c < kColumns.size(); ++c) {
    width[c] = std::char_traits<char16_t>::length(kColumns[c]);
    for (const auto& m : maps) width[c] = std::max(width[c], m.at(kColumns[c]).size());
  }
  // Takes a function from column index to text, so that the header and the data rows share one
  // layout.
  auto row = [&](auto cell) {
    std::u16string line;
    for (size_t c = 0; c < kColumns.size(); ++c) {
      std::u16string text = cell(c);
      // Two extra units separate the columns: a Major column of short numbers is 5 wide from its
      // header and is padded to 7. Path comes last and gets no padding.
      line += c + 1 < kColumns.size() ? padded(text, width[c] + 2) : text;
    }
    outLine(line);
  };
  row([&](size_t c) { return std::u16string(kColumns[c]); });
  for (const auto& m : maps) row([&](size_t c) { return m.at(kColumns[c]); });
}

}  // namespace

int listCommand(const Arguments& args) {
  bool json = false;
  // Options are checked before the platform, so a wrong one gives the usage status on every
  // system.
  for (const auto& a : args) {
    if (a == u"--json") {
      json = true;
    } else {
      writeLine(stderr, u"vantoinfo: list: unknown option " + a + seeHelp(u"vantoinfo", u"list"));
      return kExitUsage;
    }
  }
#ifdef _WIN32
  constexpr bool kDiscoveryAvailable = true;
#else
  constexpr bool kDiscoveryAvailable = false;
#endif
  if (!kDiscoveryAvailable) {
    writeLine(stderr, u"vantoinfo: list: installation discovery reads the Windows registry and shell folders; "
                      u"run it on Windows (or under Wine)");
    return kExitUnsupported;
  }
  std::vector<discovery::PropertyMap> maps;
  for (const auto& record : discovery::discoverInstallations()) maps.push_back(discovery::installationProperties(record));
  if (json) printJson(maps);
  else printTable(maps);
  return kExitOk;
}

}  // namespace vanto::tool
