// The parts of a project path that decide which reader looks at it.
#pragma once

#include <string>
#include <string_view>

namespace vanto::discovery {

// True when the last units of text equal suffix, ignoring the case of A to Z.
bool endsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view suffix);

// The extension of the file name in a path: from the last full stop after the last backslash or slash on, or
// empty when the file name has none. "C:\a.b\Model.vanto.bak" gives ".bak"; "C:\a.b\Model" gives "".
std::u16string_view fileExtension(std::u16string_view path);

}  // namespace vanto::discovery
