/*
 * Turns the text after an option into a typed value, or into a complaint on standard error. A
 * caller first fetches the value with optionValue and then passes it to the reader for its kind.
 * Each of these returns false once it has complained, so the caller only has to stop. The parsing
 * is left to the discovery functions, whose empty result becomes the message here.
 */
#include "installation_options.h"

#include "console_output.h"
#include "discovery/installation_filter.h"
#include "tool_messages.h"

namespace vanto::tool {
namespace {

void complain(const std::u16string& command, const std::u16string& text) {
  writeLine(stderr, u"vantoinfo: " + command + u": " + text + seeHelp(u"vantoinfo", command));
}

}  // namespace

bool optionValue(const Arguments& args, std::size_t& at, const std::u16string& command, std::u16string& value) {
  // Adding to at, not subtracting from the size, keeps the test right for an empty list, where an
  // unsigned size minus one would wrap round.
  if (at + 1 >= args.size()) {
    complain(command, args[at] + u" needs a value");
    return false;
  }
  value = args[++at];
  return true;
}

bool rangeValue(const std::u16string& command, const std::u16string& text, discovery::VersionRange& range) {
  std::optional<discovery::VersionRange> parsed = discovery::parseVersionRange(text);
  if (!parsed) {
    complain(command, u"malformed version range \"" + text + u"\": use " + discovery::kVersionRangeForms);
    return false;
  }
  // Assigned only after a successful parse, so a malformed text leaves the caller's range
  // untouched.
  range = *parsed;
  return true;
}

bool versionValue(const std::u16string& command, const std::u16string& text, discovery::VersionNumbers& numbers,
                  int& stated) {
  std::optional<discovery::VersionNumbers> parsed = discovery::parseVersion(text, &stated);
  if (!parsed) {
    complain(command, u"malformed version \"" + text + u"\": one to four numbers separated by full stops, as in 4.5");
    return false;
  }
  numbers = *parsed;
  return true;
}

bool platformValue(const std::u16string& command, const std::u16string& text, std::optional<bool>& isX64) {
  // Written straight to the caller's optional, so an unknown name also clears a value set earlier.
  isX64 = discovery::platformIsX64(text);
  if (!isX64) complain(command, u"unknown platform \"" + text + u"\": x64 or x86");
  return isX64.has_value();
}

bool flavorValue(const std::u16string& command, const std::u16string& text, std::optional<bool>& isUnicode) {
  isUnicode = discovery::flavorIsUnicode(text);
  if (!isUnicode) complain(command, u"unknown flavour \"" + text + u"\": Unicode or ASCII");
  return isUnicode.has_value();
}

void complainExclusive(const std::u16string& command, const std::u16string& one, const std::u16string& other) {
  complain(command, one + u" and " + other + u" exclude each other");
}

}  // namespace vanto::tool
