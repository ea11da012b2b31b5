// Strings of a file's version resource.
#pragma once

#include <string>

#include "platform/failure.h"

namespace vanto::discovery {

// The value of a property ("ProductVersion", "FileDescription", ...) in the U.S. English / UTF-16 string block
// (\StringFileInfo\040904b0\<name>) of a file's version resource; no other block is tried. Raises
// platform::Failure with a fixed text when the file has no version resource, it cannot be loaded, or the
// property is not there. Systems without version resources raise the first of these.
std::u16string readVersionString(const std::u16string& path, const std::u16string& name);

}  // namespace vanto::discovery
