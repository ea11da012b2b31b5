// The command line of the registration tool.
#pragma once

#include <string>

namespace vanto::registration {

// True when the target path, put between double quotes as the tool's last argument, stays exactly one
// argument that reads back as the path: it holds no double quote, no control character, and does not end in a
// backslash (which would escape the closing quote). An empty path is refused as well.
bool isSafeQuotedArgument(const std::u16string& target);

// tool path, a blank, "/u " when unregistering, "/c " when not elevated, then the target between double quotes.
// The target must have passed isSafeQuotedArgument.
std::u16string composeToolCommandLine(const std::u16string& toolPath, const std::u16string& target, bool unregister,
                                      bool elevated);

}  // namespace vanto::registration
