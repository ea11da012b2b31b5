// The commands of vantoinfo and their exit statuses.
#pragma once

#include <string>
#include <vector>

#include "output.h"

namespace vanto::tools {

// Exit statuses, so that scripts can tell the outcomes apart.
enum ExitStatus : int {
  kExitOk = 0,
  kExitNothingFits = 1,        // start: no installation fits the project
  kExitUsage = 2,              // the command line is wrong
  kExitBadProject = 3,         // the project file cannot be read or is not recognised
  kExitNeedsWindows = 4,       // installations can only be discovered on Windows
};

// Runs the tool on its arguments (the program name left out).
int runVantoInfo(const std::vector<std::u16string>& arguments, Output& out, Output& err);

}  // namespace vanto::tools
