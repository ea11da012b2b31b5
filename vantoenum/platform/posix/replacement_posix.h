// Steps of a replacement of a file (replaceFile, FileHold::replace).
#pragma once

#include <string>

namespace vanto::platform::posix {

// Copies from into a new file next to to (on to's volume), on disk when it returns; the copy's path, empty on
// failure.
std::u16string copyNextTo(const std::u16string& from, const std::u16string& to);

}  // namespace vanto::platform::posix
