/*
 * Parses the command line into flags and words, picks one of three commands, and turns the result
 * into text on one output, complaints on the other and an exit status. runVantoInfo checks the
 * number of words before it calls a command, and the project and start commands rely on that when
 * they take the file from the second word. Project files are read through one shared helper, which
 * writes its own complaint, so its callers only return the status. Nothing is kept between calls:
 * what a command needs travels in Options and the two outputs.
 */
#include "commands.h"

#include "discovery/installation_discovery.h"
#include "discovery/project_version_detection.h"
#include "discovery/start_selection.h"
#include "platform/filesystem.h"
#include "reports.h"

#ifndef VANTOINFO_VERSION
#define VANTOINFO_VERSION "0"
#endif

namespace vanto::tools {
namespace {

using discovery::InstallationRecord;
using discovery::ProjectVersion;

// The statuses are spelled out as digits here, so a change to the kExit constants has to be
// repeated in this text.
constexpr char16_t kUsage[] =
    u"Usage: vantoinfo [--json] COMMAND [FILE]\n"
    u"\n"
    u"Commands:\n"
    u"  list                  the installations of the Vanto modelling environment on this machine\n"
    u"  project FILE          the release that a project file needs\n"
    u"  start [--explain] FILE\n"
    u"                        the folder of the installation to start for a project file, alone on one line;\n"
    u"                        --explain also shows every candidate and why it was chosen or passed over\n"
    u"\n"
    u"Options:\n"
    u"  --json                print JSON instead of text\n"
    u"  --explain             with start: explain the choice\n"
    u"  --help                show this text\n"
    u"  --version             show the version of vantoinfo\n"
    u"  --                    end of options (for file names that begin with a dash)\n"
    u"\n"
    u"Exit status: 0 success; 1 start found no installation that fits; 2 wrong command line;\n"
    u"3 the project file cannot be read or is not recognised; 4 listing or starting needs Windows.\n";

constexpr char16_t kNeedsWindows[] =
    u"installations can only be discovered on Windows (they are registered in the Windows registry and the "
    u"Windows shell folders)";

// parse only ever switches flags on, so repeating one is harmless. words[0] is the command name
// and words[1], where present, the project file.
struct Options {
  bool json = false;
  bool explain = false;
  bool help = false;
  bool version = false;
  std::vector<std::u16string> words;
};

// Options may stand before or after the command. For example, start --explain -- -a gives explain
// = true and words {start, -a}. On failure problem is set and options may be half filled.
bool parse(const std::vector<std::u16string>& arguments, Options& options, std::u16string& problem) {
  bool optionsEnded = false;
  for (const std::u16string& a : arguments) {
    // The size test lets a lone dash through as an ordinary word. Once "--" was seen, a second
    // "--" is a word too.
    if (!optionsEnded && a.size() > 1 && a[0] == u'-') {
      if (a == u"--") optionsEnded = true;
      else if (a == u"--json") options.json = true;
      else if (a == u"--explain") options.explain = true;
      else if (a == u"--help" || a == u"-h") options.help = true;
      else if (a == u"--version") options.version = true;
      else {
        // The first unknown option ends parsing, so even --help next to a misspelt option gives a
        // usage error.
        problem = u"unknown option " + a;
        return false;
      }
    } else {
      options.words.push_back(a);
    }
  }
  return true;
}

int usageError(Output& err, const std::u16string& problem) {
  err.write(u"vantoinfo: " + problem + u"\nTry 'vantoinfo --help'.\n");
  return kExitUsage;
}

// Decided at compile time, but as a plain function: the code behind the check is still compiled on
// other systems.
bool discoveryAvailable() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

// Detects the project's release, or writes the one-line error and returns false.
bool readProject(const std::u16string& file, ProjectVersion& version, Output& err) {
  // Tried separately so that a file that cannot be opened gets a different message from one whose
  // content is not recognised.
  if (!platform::canOpenForReading(file)) {
    err.write(u"vantoinfo: cannot open the project file \"" + file +
              u"\" for reading (it is missing, a folder, or not readable)\n");
    return false;
  }
  if (!discovery::detectProjectVersion(file, version)) {
    err.write(u"vantoinfo: \"" + file + u"\" is not a project file that vantoinfo recognises\n");
    return false;
  }
  return true;
}

int listCommand(const Options& o, Output& out, Output& err) {
  // Without this check, other systems would have to present the lack of a registry as an ordinary
  // listing. On Windows an empty list still counts as success.
  if (!discoveryAvailable()) {
    err.write(u"vantoinfo: list: " + std::u16string(kNeedsWindows) + u"\n");
    return kExitNeedsWindows;
  }
  std::vector<InstallationRecord> installations = discovery::discoverInstallations();
  out.write(o.json ? installationsJson(installations) : installationTable(installations));
  return kExitOk;
}

int projectCommand(const Options& o, Output& out, Output& err) {
  const std::u16string& file = o.words[1];
  ProjectVersion version;
  if (!readProject(file, version, err)) return kExitBadProject;
  out.write(o.json ? projectJson(file, version) : projectLine(file, version));
  return kExitOk;
}

int startCommand(const Options& o, Output& out, Output& err) {
  const std::u16string& file = o.words[1];
  ProjectVersion version;
  // The project comes before the platform check, so a bad file gives kExitBadProject on every
  // system.
  if (!readProject(file, version, err)) return kExitBadProject;
  if (!discoveryAvailable()) {
    err.write(u"vantoinfo: start: " + std::u16string(kNeedsWindows) + u"\n");
    return kExitNeedsWindows;
  }
  // The same selection that getVantoToStart runs; the explanation is its own record of the choice.
  std::vector<InstallationRecord> candidates = discovery::discoverInstallations();
  discovery::StartSelection selection = discovery::explainSelection(version, candidates);
  if (o.json) {
    out.write(startJson(file, selection, candidates, o.explain));
  } else {
    // When nothing fits and --explain is off, standard text output stays empty, so a script that
    // captures it gets no folder.
    if (selection.chosen) out.write(selection.path + u"\n");
    if (o.explain) out.write(selectionExplanation(file, selection, candidates));
  }
  // Tested after the output, so the JSON or the explanation appears even when no candidate was
  // chosen.
  if (!selection.chosen) {
    err.write(u"vantoinfo: no installed release fits \"" + file + u"\"\n");
    return kExitNothingFits;
  }
  return kExitOk;
}

}  // namespace

int runVantoInfo(const std::vector<std::u16string>& arguments, Output& out, Output& err) {
  Options o;
  std::u16string problem;
  if (!parse(arguments, o, problem)) return usageError(err, problem);
  // Help, then version, is answered before the words are looked at, so neither needs a command.
  if (o.help) {
    out.write(kUsage);
    return kExitOk;
  }
  if (o.version) {
    // The empty u"" literal joins the narrow literal of the macro into one UTF-16 literal: u"" "0"
    // becomes u"0". The macro must therefore expand to a quoted string.
    out.write(u"vantoinfo " + std::u16string(u"" VANTOINFO_VERSION) + u"\n");
    return kExitOk;
  }
  if (o.words.empty()) return usageError(err, u"a command is missing");
  const std::u16string& command = o.words[0];
  if (command == u"list") {
    // The count includes the command name: 1 means no file, and 2 below means exactly one.
    if (o.words.size() != 1) return usageError(err, u"list takes no file");
    if (o.explain) return usageError(err, u"--explain belongs to start");
    return listCommand(o, out, err);
  }
  if (command == u"project" || command == u"start") {
    if (o.words.size() != 2) return usageError(err, command + u" takes exactly one project file");
    if (command == u"project") {
      // parse accepts --explain anywhere, so the commands that have no use for it must refuse it
      // here.
      if (o.explain) return usageError(err, u"--explain belongs to start");
      return projectCommand(o, out, err);
    }
    return startCommand(o, out, err);
  }
  return usageError(err, u"unknown command " + command);
}

}  // namespace vanto::tools
