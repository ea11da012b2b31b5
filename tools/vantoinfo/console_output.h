// Text output of the tool: UTF-8 in pipes and files, the console's own wide output on a Windows console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vanto::tool {

// Puts stdout and stderr into binary mode where the C runtime translates line ends, so that pipes and files get
// UTF-8 with plain line feeds on every system (a script's $(vantoinfo start f) then holds no carriage return).
void useBinaryStandardStreams();

// Writes UTF-16 text to stdout or stderr.
void write(std::FILE* stream, std::u16string_view text);
void writeLine(std::FILE* stream, std::u16string_view text);
// Writes bytes as they are to stdout; false (and noted for finishOutput) when the write fails.
bool writeBytes(const void* data, std::size_t size);
inline void out(std::u16string_view text) { write(stdout, text); }
inline void outLine(std::u16string_view text) { writeLine(stdout, text); }

// Checks standard output once the command is done: when a write or the final flush failed, says so on stderr
// and turns a successful status into kExitFailure. Returns the status to exit with.
int finishOutput(int status);

// A JSON string literal, quotes included; lone surrogates are escaped, as they have no UTF-8 form.
std::u16string jsonString(std::u16string_view text);

// A name as a listing shows it: as it is, or as a JSON string literal when blanks at either end, control
// characters, a leading double quote or lone surrogates would hide what it is.
std::u16string shownName(std::u16string_view name);

std::u16string decimalText(std::uint64_t value);

// Pads text with blanks to at least width units.
std::u16string padded(std::u16string_view text, size_t width);

}  // namespace vanto::tool
