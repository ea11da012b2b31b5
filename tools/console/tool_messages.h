// The wording that the tools share, so that the same situation reads the same in every tool: counts with the
// right number, the pointer to a command's help, and a file that cannot be opened with the system's reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vanto::tool {

// "1 record", "2 records": the count and the noun in the form that fits it.
std::u16string counted(std::uint64_t count, std::u16string_view one, std::u16string_view many);

// " (see vantodb check --help)": what a complaint about a command line ends with.
std::u16string seeHelp(std::u16string_view tool, std::u16string_view command);

// "cannot open FILE: REASON", REASON the system's text of the calling thread's last error (right after the open
// that failed), or "the system gives no reason".
std::u16string cannotOpen(std::u16string_view file);

// The part of a tool's usage text that describes one command: its synopsis lines under "usage:", its entries
// of the command list, the options paragraph and the exit statuses. Empty when the usage names no such command.
std::u16string commandUsage(std::u16string_view usage, std::u16string_view tool, std::u16string_view command);

}  // namespace vanto::tool
