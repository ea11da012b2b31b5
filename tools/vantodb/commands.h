// The tool's commands. Each takes the arguments after its name and returns the process exit status.
#pragma once

#include <string>
#include <vector>

#include "tool_main.h"

namespace vanto::tool {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,  // check: the file is damaged; else the file cannot be opened or the engine reported an error
  kExitUsage = 2,    // the command line is wrong
  kExitNoKey = 3,    // get, delete: no record has the key
};

// inspect_commands.cpp
int statCommand(const Arguments& args);
int checkCommand(const Arguments& args);
// record_commands.cpp
int dumpCommand(const Arguments& args);
int getCommand(const Arguments& args);
int putCommand(const Arguments& args);
int deleteCommand(const Arguments& args);
int loadCommand(const Arguments& args);
// maintenance_commands.cpp
int reorganizeCommand(const Arguments& args);
int traceCommand(const Arguments& args);
// recover_command.cpp
int recoverCommand(const Arguments& args);

}  // namespace vanto::tool
