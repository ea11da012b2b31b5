// list: the installations that discovery finds, narrowed to the ones asked for.
#include <algorithm>
#include <array>
#include <optional>

#include "commands.h"
#include "console_output.h"
#include "tool_messages.h"
#include "discovery/installation_discovery.h"
#include "discovery/installation_filter.h"
#include "discovery/property_encoding.h"
#include "installation_options.h"
#include "platform/ascii_text.h"

namespace vanto::tool {
namespace {

// The nine properties, in the order the table and the JSON objects show them.
constexpr std::array<const char16_t*, 9> kColumns = {u"Major",    u"Minor",    u"Release",       u"Revision", u"Flavor",
                                                     u"Platform", u"IsViewer", u"IsInstallFree", u"Path"};

// Prints one object a line. The comma follows each object but the last, since JSON allows none
// before the closing bracket, and an empty list still gives a valid array. The lookup with at
// relies on each map holding all nine columns.
void printJson(const std::vector<discovery::PropertyMap>& maps) {
  outLine(u"[");
  for (size_t i = 0; i < maps.size(); ++i) {
    out(u"  {");
    for (size_t c = 0; c < kColumns.size(); ++c) {
      if (c) out(u", ");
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
  // The widths must be complete before the first row is printed, so all records are measured up
  // front. Each starts from the heading: Major holding only 4 stays 5 wide and is padded to 7 with
  // the gap.
  std::array<size_t, kColumns.size()> width{};
  for (size_t c = 0; c < kColumns.size(); ++c) {
    width[c] = std::char_traits<char16_t>::length(kColumns[c]);
    for (const auto& m : maps) width[c] = std::max(width[c], m.at(kColumns[c]).size());
  }
  // Takes a function from column index to text, so that the heading and the records share one
  // layout.
  auto row = [&](auto cell) {
    std::u16string line;
    for (size_t c = 0; c < kColumns.size(); ++c) {
      std::u16string text = cell(c);
      // The last column is not padded, which keeps trailing spaces off the end of the path.
      line += c + 1 < kColumns.size() ? padded(text, width[c] + 2) : text;
    }
    outLine(line);
  };
  row([&](size_t c) { return std::u16string(kColumns[c]); });
  for (const auto& m : maps) row([&](size_t c) { return m.at(kColumns[c]); });
}

// The column that --property names, in any case.
std::optional<std::u16string> propertyName(const std::u16string& name) {
  // Returns the spelling of kColumns, not the user's, because the result later serves as a key for
  // the maps: path becomes Path.
  for (const char16_t* column : kColumns)
    if (platform::equalsIgnoringAsciiCase(name, column)) return std::u16string(column);
  return std::nullopt;
}

// What list was asked: the filter, the output form, and whether anything narrows the list.
struct ListRequest {
  discovery::InstallationFilter filter;
  bool json = false;
  // Lets listCommand tell an empty machine from a list that the options emptied.
  bool filtered = false;
  std::optional<std::u16string> property;
};

bool parseListArguments(const Arguments& args, ListRequest& request) {
  const std::u16string command = u"list";
  discovery::InstallationFilter& f = request.filter;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // This reference stays on the option itself when optionValue moves i on to the value; the
    // loop's own increment then steps past that value.
    const std::u16string& a = args[i];
    std::u16string value;
    // Assumed true for each option; the branches that only change the output form set it to false.
    bool narrows = true;
    if (a == u"--json") {
      request.json = true;
      narrows = false;
    } else if (a == u"--version") {
      discovery::VersionRange range;
      if (!optionValue(args, i, command, value) || !rangeValue(command, value, range)) return false;
      f.version = range;
    } else if (a == u"--platform") {
      if (!optionValue(args, i, command, value) || !platformValue(command, value, f.isX64)) return false;
    } else if (a == u"--flavor") {
      if (!optionValue(args, i, command, value) || !flavorValue(command, value, f.isUnicode)) return false;
    } else if (a == u"--full" || a == u"--viewer") {
      const bool viewer = a == u"--viewer";
      // Only a contradiction is refused: --full given twice passes, while --full followed by
      // --viewer finds false already stored and stops.
      if (f.isViewer && *f.isViewer != viewer) {
        complainExclusive(command, u"--full", u"--viewer");
        return false;
      }
      f.isViewer = viewer;
    } else if (a == u"--installation-free" || a == u"--registered") {
      const bool free = a == u"--installation-free";
      if (f.isInstallFree && *f.isInstallFree != free) {
        complainExclusive(command, u"--installation-free", u"--registered");
        return false;
      }
      f.isInstallFree = free;
    } else if (a == u"--latest") {
      f.latest = true;
    } else if (a == u"--property") {
      if (!optionValue(args, i, command, value)) return false;
      // An empty result means an unknown name, and the message then lists the valid ones from
      // kColumns, so it cannot fall behind the table.
      request.property = propertyName(value);
      narrows = false;
      if (!request.property) {
        std::u16string names;
        for (const char16_t* column : kColumns) names += (names.empty() ? u"" : u", ") + std::u16string(column);
        writeLine(stderr, u"vantoinfo: list: unknown property \"" + value + u"\": one of " + names +
                              seeHelp(u"vantoinfo", command));
        return false;
      }
    } else {
      writeLine(stderr, u"vantoinfo: list: unknown option " + a + seeHelp(u"vantoinfo", command));
      return false;
    }
    // Accumulates over the loop, so one narrowing option is enough, whatever comes after it.
    request.filtered |= narrows;
  }
  return true;
}

// One value a line, nothing else, so that for /f and $(...) take them as they are; with json an array of them.
void printProperty(const std::vector<discovery::PropertyMap>& maps, const std::u16string& name, bool json) {
  // With no installations the plain form prints nothing at all, while the JSON form still prints
  // an empty array.
  if (!json) {
    for (const auto& m : maps) outLine(m.at(name));
    return;
  }
  std::u16string array = u"[";
  for (std::size_t i = 0; i < maps.size(); ++i) array += (i ? u", " : u"") + jsonString(maps[i].at(name));
  outLine(array + u"]");
}

}  // namespace

int listCommand(const Arguments& args) {
  ListRequest request;
  // The arguments are checked before the platform, so a wrong command line gives the same status
  // on every system.
  if (!parseListArguments(args, request)) return kExitUsage;
#ifdef _WIN32
  constexpr bool kDiscoveryAvailable = true;
#else
  constexpr bool kDiscoveryAvailable = false;
#endif
  // An ordinary if on a constant, so the discovery code below is still compiled on other systems
  // though never run there.
  if (!kDiscoveryAvailable) {
    writeLine(stderr, u"vantoinfo: list: installation discovery reads the Windows registry and shell folders; "
                      u"run it on Windows (or under Wine)");
    return kExitUnsupported;
  }
  const std::vector<discovery::InstallationRecord> records = discovery::discoverInstallations();
  std::vector<discovery::PropertyMap> maps;
  // The filter yields positions in records, so that vector has to stay unchanged while they are
  // used.
  for (std::size_t i : discovery::filterInstallations(records, request.filter))
    maps.push_back(discovery::installationProperties(records[i]));
  if (request.property) {
    printProperty(maps, *request.property, request.json);
  } else if (request.json) {
    printJson(maps);
  } else if (maps.empty() && request.filtered && !records.empty()) {
    // Reached only for the table form. With three installations found and none of them viewers,
    // list --viewer says that none of the three passes, where the table would claim that nothing
    // was found.
    outLine(u"None of the " + counted(records.size(), u"installation", u"installations") +
            u" found passes the filters.");
  } else {
    printTable(maps);
  }
  // The status depends on the narrowed list alone, so a script can test it even when the output is
  // an empty JSON array.
  return maps.empty() ? kExitNoneFits : kExitOk;
}

}  // namespace vanto::tool
