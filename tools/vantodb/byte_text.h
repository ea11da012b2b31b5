// Keys and values as text: the escaped form that dump writes and load reads, and plain hexadecimal digits.
//
// Escaped text keeps printable ASCII and well-formed UTF-8 characters from U+00A0 on as they are, writes a
// backslash as \\ and every other byte as \xNN. It is lossless (any bytes -> text -> the same bytes), holds no
// tab or line end of its own, and is valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vanto::tool {

std::string escapedText(std::string_view bytes);
// False when the text holds a backslash that is not \\ or \x followed by two hexadecimal digits.
bool fromEscapedText(std::string_view text, std::string& bytes);

std::string hexText(std::string_view bytes);
// False unless the text is an even number of hexadecimal digits.
bool fromHexText(std::string_view text, std::string& bytes);

}  // namespace vanto::tool
