/*
 * Checks a target path and builds the tool's command line around it.
 */
#include "registration/tool_command_line.h"

namespace vanto::registration {

bool isSafeQuotedArgument(const std::u16string& target) {
  // The empty test must come first, because back on an empty string is undefined.
  if (target.empty() || target.back() == u'\\') return false;
  for (char16_t c : target)
    if (c == u'"' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// For C:\a.dll, unregistering without elevation, the tool path is followed by /u /c "C:\a.dll".
std::u16string composeToolCommandLine(const std::u16string& toolPath, const std::u16string& target, bool unregister,
                                      bool elevated) {
  std::u16string line = toolPath;
  line += u' ';
  if (unregister) line += u"/u ";
  if (!elevated) line += u"/c ";
  line += u'"';
  line += target;
  line += u'"';
  return line;
}

}  // namespace vanto::registration
