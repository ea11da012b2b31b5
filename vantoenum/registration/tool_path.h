// Where the registration tool lies for an image of a given architecture.
#pragma once

#include <string>

namespace vanto::registration {

// The tool's path for an architecture code (0 x86, 1 x64), given the full file name of the library's own
// module (empty when it could not be had). The module's folder is taken, the last "\x64" in it (the four
// characters, wherever they occur) is replaced by "\x86" or "\x64", and "\Enlister.exe" is appended. A name
// without a backslash, or an empty one, stands for the current folder ".\".
std::u16string registrationToolPath(const std::u16string& moduleFileName, int architecture);

}  // namespace vanto::registration
