// Text output of the tool: UTF-8 in pipes and files, the console's own wide output on a Windows console.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vanto::tool {

// Puts stdout and stderr into binary mode where the C runtime translates line ends, so that pipes and files get
// UTF-8 with plain line feeds on every system (a script's $(vantoinfo start f) then holds no carriage return).
void useBinaryStandardStreams();

// True when the stream is a terminal (a console on Windows), where progress lines make sense.
bool isTerminal(std::FILE* stream);

// Writes UTF-16 text to stdout or stderr.
void write(std::FILE* stream, std::u16string_view text);
void writeLine(std::FILE* stream, std::u16string_view text);
inline void out(std::u16string_view text) { write(stdout, text); }
inline void outLine(std::u16string_view text) { writeLine(stdout, text); }

// A JSON string literal, quotes included.
std::u16string jsonString(std::u16string_view text);

// Pads text with blanks to at least width units.
std::u16string padded(std::u16string_view text, size_t width);

}  // namespace vanto::tool
