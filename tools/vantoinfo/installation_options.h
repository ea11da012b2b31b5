// The options with which list and start ask for installations: their values read from the command line, each
// wrong one complained about in one line naming the command and its help.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "discovery/version_range.h"
#include "tool_main.h"

namespace vanto::tool {

// The value after the option at args[at]; advances at to it. Complains and returns false when there is none.
bool optionValue(const Arguments& args, std::size_t& at, const std::u16string& command, std::u16string& value);

// --version RANGE of list, --version X.Y of start, --platform and --flavor: the value read, or a complaint and
// false.
bool rangeValue(const std::u16string& command, const std::u16string& text, discovery::VersionRange& range);
bool versionValue(const std::u16string& command, const std::u16string& text, discovery::VersionNumbers& numbers,
                  int& stated);
bool platformValue(const std::u16string& command, const std::u16string& text, std::optional<bool>& isX64);
bool flavorValue(const std::u16string& command, const std::u16string& text, std::optional<bool>& isUnicode);

// Two options of which only one may be given, such as --full and --viewer.
void complainExclusive(const std::u16string& command, const std::u16string& one, const std::u16string& other);

}  // namespace vanto::tool
