// vantoinfo: which releases of Vanto are installed, which one a project needs, and which one to start.
#include <cstdio>
#include <string>

#include "commands.h"
#include "console_output.h"
#include "platform/text.h"

namespace vanto::tool {
namespace {

constexpr char16_t kUsage[] =
    u"usage: vantoinfo COMMAND [OPTIONS]\n"
    u"\n"
    u"commands:\n"
    u"  list [--json]     the installations found on this machine\n"
    u"  project [--explain] [--json] FILE\n"
    u"                    the release that a project file needs; --explain also tells which reader recognised\n"
    u"                    the file, which line or stream gave the release and which fields fell back\n"
    u"  start [--explain] [--json] FILE\n"
    u"                    the folder of the installation to start for a project file, alone on the first line;\n"
    u"                    --explain also shows the project's release, every candidate, the pass that decided\n"
    u"                    and why each other candidate lost\n"
    u"  container ls [--json] FILE | container cat FILE PATH\n"
    u"                    the tree of a legacy project container, or one stream's bytes\n"
    u"  container convert SOURCE TARGET --to portable32|portable64|folder|cfb\n"
    u"                    the container in another form (cfb on Windows only); TARGET must not exist\n"
    u"  container put FILE PATH [SOURCE] | container rm FILE PATH\n"
    u"                    writes one stream (from SOURCE, else standard input) or removes an element, in a\n"
    u"                    portable container or a folder tree\n"
    u"\n"
    u"  --help            this text\n"
    u"  --version         the tool's version\n"
    u"  --                ends the options (for a file name that begins with a dash)\n"
    u"\n"
    u"exit status: 0 done; 1 the project file cannot be read or is not recognised; 2 wrong command line;\n"
    u"3 start: no installed release fits; 4 the command needs Windows\n";

int run(const Arguments& args) {
  if (args.empty()) {
    write(stderr, kUsage);
    return kExitUsage;
  }
  const std::u16string& command = args[0];
  Arguments rest(args.begin() + 1, args.end());
  // "vantoinfo start --help" asks for help too; after "--" it would be a file name.
  bool helpAsked = command == u"help";
  for (const std::u16string& a : args) {
    if (a == u"--") break;
    helpAsked |= a == u"--help" || a == u"-h";
  }
  if (helpAsked) {
    out(kUsage);
    return kExitOk;
  }
  if (command == u"--version") {
    outLine(u"vantoinfo " VANTOINFO_VERSION);
    return kExitOk;
  }
  if (command == u"list") return listCommand(rest);
  if (command == u"project") return projectCommand(rest);
  if (command == u"start") return startCommand(rest);
  if (command == u"container") return containerCommand(rest);
  writeLine(stderr, u"vantoinfo: unknown command " + command + u" (see vantoinfo --help)");
  return kExitUsage;
}

}  // namespace
}  // namespace vanto::tool

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  vanto::tool::useBinaryStandardStreams();
  vanto::tool::Arguments args;
  for (int i = 1; i < argc; ++i) args.push_back(vanto::platform::fromWide(argv[i]));
  return vanto::tool::finishOutput(vanto::tool::run(args));
}
#else
int main(int argc, char** argv) {
  vanto::tool::Arguments args;
  for (int i = 1; i < argc; ++i) args.push_back(vanto::platform::fromUtf8(argv[i]));
  return vanto::tool::finishOutput(vanto::tool::run(args));
}
#endif
