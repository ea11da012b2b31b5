// The tool's commands. Each takes the arguments after its name and returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace vanto::tool {

using Arguments = std::vector<std::u16string>;

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,     // the command could not do its work (unreadable file, ...)
  kExitUsage = 2,       // the command line is wrong
  kExitNoneFits = 3,    // start: no installation fits the project
  kExitUnsupported = 4, // the command needs Windows
};

int listCommand(const Arguments& args);
// container ls FILE | container cat FILE PATH (container_commands.cpp)
int containerCommand(const Arguments& args);

}  // namespace vanto::tool
