// The absolute form of a path, as the system resolves it against the current folder.
#pragma once

#include <cstddef>
#include <string>

namespace vanto::platform {

// At most maxLength characters (a longer result, or a failure, gives the path as it was passed).
std::u16string fullPath(const std::u16string& path, std::size_t maxLength = 260);

}  // namespace vanto::platform
