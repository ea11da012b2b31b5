/*
 * Turns the process arguments into UTF-16 and decides what a command-line tool does with them. The
 * platform overloads drop the program name, convert the rest and pass the status of the common
 * runTool through finishOutput. There the order of the tests matters: an empty command line first,
 * then help, then --version, and only then the command table.
 */
#include "tool_main.h"

#include <cstdio>

#include "console_output.h"
#include "tool_messages.h"
#include "platform/text.h"

namespace vanto::tool {

int runTool(const ToolDescription& tool, const Arguments& args) {
  if (args.empty()) {
    write(stderr, tool.usage);
    return tool.usageStatus;
  }
  const std::u16string& command = args[0];
  // "tool start --help" asks for help too; after "--" it would be a file name.
  bool helpAsked = command == u"help";
  // The scan includes the first argument, so a bare "tool --help" is caught here as well.
  for (const std::u16string& a : args) {
    if (a == u"--") break;
    helpAsked |= a == u"--help" || a == u"-h";
  }
  if (helpAsked) {
    // "tool COMMAND --help" and "tool help COMMAND": that command's part of the usage.
    const std::u16string& named = command == u"help" && args.size() > 1 ? args[1] : command;
    // The result is empty when named is no command of the usage, as with "tool --help", where
    // named is "--help" itself; the whole usage is printed then.
    const std::u16string part = commandUsage(tool.usage, tool.name, named);
    out(part.empty() ? std::u16string(tool.usage) : part);
    return 0;
  }
  // Counts only as the first argument; further on it is passed to the command like any other.
  if (command == u"--version") {
    outLine(std::u16string(tool.name) + u" " + tool.version);
    return 0;
  }
  const Arguments rest(args.begin() + 1, args.end());
  for (const ToolCommand& c : tool.commands)
    if (command == c.name) return c.run(rest);
  writeLine(stderr, std::u16string(tool.name) + u": unknown command " + command + u" (see " + tool.name + u" --help)");
  return tool.usageStatus;
}

#ifdef _WIN32
int runTool(const ToolDescription& tool, int argc, wchar_t** argv) {
  // Must come before the first output, or line feeds already written would be translated.
  useBinaryStandardStreams();
  Arguments args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::fromWide(argv[i]));
  return finishOutput(runTool(tool, args), tool.name);
}
#else
int runTool(const ToolDescription& tool, int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::fromUtf8(argv[i]));
  return finishOutput(runTool(tool, args), tool.name);
}
#endif

}  // namespace vanto::tool
