// What every command-line tool's main does alike: the arguments as UTF-16, --help and --version, and the choice
// of the command by its name.
#pragma once

#include <string>
#include <vector>

namespace vanto::tool {

using Arguments = std::vector<std::u16string>;

struct ToolCommand {
  const char16_t* name;
  int (*run)(const Arguments& args);  // the arguments after the name; returns the exit status
};

struct ToolDescription {
  const char16_t* name;     // "vantodb"
  const char16_t* version;  // "1.0.0"
  const char16_t* usage;    // the --help text
  std::vector<ToolCommand> commands;
  int usageStatus;          // the exit status of a wrong command line
};

// No arguments: the usage on stderr. --help or -h anywhere before "--" (or the command "help"): the usage on
// stdout, only the named command's part of it when a command is named ("tool start --help", "tool help start").
// --version: the name and version. Otherwise the command of that name, or a complaint.
int runTool(const ToolDescription& tool, const Arguments& args);

#ifdef _WIN32
int runTool(const ToolDescription& tool, int argc, wchar_t** argv);
#else
int runTool(const ToolDescription& tool, int argc, char** argv);
#endif

}  // namespace vanto::tool

// The program's entry point for the tool that description describes (wmain on Windows, for UTF-16 arguments).
#ifdef _WIN32
#define VANTO_TOOL_MAIN(description) \
  int wmain(int argc, wchar_t** argv) { return ::vanto::tool::runTool(description, argc, argv); }
#else
#define VANTO_TOOL_MAIN(description) \
  int main(int argc, char** argv) { return ::vanto::tool::runTool(description, argc, argv); }
#endif

