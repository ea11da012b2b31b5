// The tool's commands. Each takes the arguments after its name and returns the process exit status.
#pragma once

#include <string>
#include <vector>

#include "discovery/detection_trace.h"
#include "discovery/records.h"
#include "storage/container_conversion.h"
#include "tool_main.h"

namespace vanto::tool {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,     // the command could not do its work (unreadable or unrecognised project file, ...)
  kExitUsage = 2,       // the command line is wrong
  kExitNoneFits = 3,    // start: no installation fits the project
  kExitUnsupported = 4, // the command needs Windows
};

int listCommand(const Arguments& args);
int projectCommand(const Arguments& args);
int startCommand(const Arguments& args);

// The arguments of a command that takes one project file: the options it allows (null: not allowed), "--" ending
// the options, and the file. Writes the one-line complaint and returns false when they are wrong.
bool parseFileArguments(const Arguments& args, const std::u16string& command, bool* json, bool* explain,
                        std::u16string& file);
// The release the project file needs, or a one-line error naming the file and false.
// With trace, detection also records how it decided.
bool readProjectVersion(const std::u16string& file, discovery::ProjectVersion& version,
                        discovery::DetectionTrace* trace = nullptr);
// container ls FILE | container cat FILE PATH (container_commands.cpp)
int containerCommand(const Arguments& args);
// Why path could not be opened as a container, in words: damaged, not a container at all, too long a path, or the
// system's text of the error. Right after the open that failed.
std::u16string whyNotOpened(const std::u16string& path);
// container convert | put | rm (container_write_commands.cpp)
int containerWriteCommand(const Arguments& args);
// container recover (container_recover_command.cpp)
int containerRecoverCommand(const Arguments& args);
// The form that --to names (portable32, portable64, folder, cfb); false for any other name.
bool formFromName(const std::u16string& name, storage::ContainerForm* form);
// The names of a path inside a container (separated by / or \, empty names dropped), and back with /.
std::vector<std::u16string> splitContainerPath(const std::u16string& path);
std::u16string joinContainerPath(const std::vector<std::u16string>& parts);

}  // namespace vanto::tool
