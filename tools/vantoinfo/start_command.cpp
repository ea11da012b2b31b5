// start: the folder of the installation to start for a project file, or for the release, flavour and platform
// that a project needs, and with --explain how it was chosen.
#include "commands.h"
#include "console_output.h"
#include "tool_messages.h"
#include "discovery/installation_discovery.h"
#include "discovery/property_encoding.h"
#include "discovery/start_selection.h"
#include "installation_options.h"
#include "reports.h"

namespace vanto::tool {
namespace {

// What start was asked: a project file, or (file empty) the release that --version, --flavor and --platform give.
struct StartRequest {
  std::u16string file;
  discovery::ProjectVersion version;
  bool json = false, explain = false;
  std::u16string asked;  // the --version, --flavor and --platform options as given, for the hint to --explain
};

bool parseStartArguments(const Arguments& args, StartRequest& request) {
  const std::u16string command = u"start";
  bool optionsEnded = false, haveFile = false, haveVersion = false;
  std::optional<bool> isUnicode, isX64;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& a = args[i];
    std::u16string value;
    if (!optionsEnded && a.size() > 1 && a[0] == u'-') {
      if (a == u"--") {
        optionsEnded = true;
      } else if (a == u"--json") {
        request.json = true;
      } else if (a == u"--explain") {
        request.explain = true;
      } else if (a == u"--version") {
        discovery::VersionNumbers numbers;
        int stated = 0;
        if (!optionValue(args, i, command, value) || !versionValue(command, value, numbers, stated)) return false;
        // What the text leaves out of release and revision is not stated, as for a project file.
        request.version.major = numbers[0];
        request.version.minor = numbers[1];
        request.version.release = stated >= 3 ? numbers[2] : -1;
        request.version.revision = stated >= 4 ? numbers[3] : -1;
        haveVersion = true;
      } else if (a == u"--flavor") {
        if (!optionValue(args, i, command, value) || !flavorValue(command, value, isUnicode)) return false;
      } else if (a == u"--platform") {
        if (!optionValue(args, i, command, value) || !platformValue(command, value, isX64)) return false;
      } else {
        writeLine(stderr, u"vantoinfo: start: unknown option " + a + seeHelp(u"vantoinfo", command));
        return false;
      }
      if (a == u"--version" || a == u"--flavor" || a == u"--platform") request.asked += u" " + a + u" " + value;
    } else if (haveFile) {
      writeLine(stderr, u"vantoinfo: start: only one project file, please" + seeHelp(u"vantoinfo", command));
      return false;
    } else {
      request.file = a;
      haveFile = true;
    }
  }
  if (haveFile && haveVersion) {
    writeLine(stderr, u"vantoinfo: start: a project file or --version, not both" + seeHelp(u"vantoinfo", command));
    return false;
  }
  if (!haveVersion && (isUnicode || isX64)) {
    writeLine(stderr, u"vantoinfo: start: --flavor and --platform go with --version (a project file states its "
                      u"own)" + seeHelp(u"vantoinfo", command));
    return false;
  }
  if (!haveFile && !haveVersion) {
    writeLine(stderr, u"vantoinfo: start: the project file is missing" + seeHelp(u"vantoinfo", command));
    return false;
  }
  // A launcher that knows the release mostly means the common edition: Unicode, x64.
  request.version.isUnicode = isUnicode.value_or(true);
  request.version.isX64 = isX64.value_or(true);
  return true;
}

}  // namespace

int startCommand(const Arguments& args) {
  StartRequest request;
  if (!parseStartArguments(args, request)) return kExitUsage;
  const std::u16string& file = request.file;
  if (!file.empty() && !readProjectVersion(file, request.version)) return kExitFailure;
#ifndef _WIN32
  writeLine(stderr, u"vantoinfo: start: installation discovery reads the Windows registry and shell folders; "
                    u"run it on Windows (or under Wine)");
  return kExitUnsupported;
#else
  // The very selection getVantoToStart runs; its record of the choice is what --explain shows.
  std::vector<discovery::InstallationRecord> candidates = discovery::discoverInstallations();
  discovery::StartSelection selection = discovery::explainSelection(request.version, candidates);
  if (request.json) {
    out(startJson(file, selection, candidates, request.explain));
  } else {
    // The folder stands alone on the first line, so that a script can take it even with --explain.
    if (selection.chosen) outLine(selection.path);
    if (request.explain) out(selectionExplanation(file, selection, candidates));
  }
  if (!selection.chosen) {
    const discovery::ProjectVersion& v = request.version;
    const std::u16string what = file.empty() ? releaseText(v.major, v.minor, v.release, v.revision) + u" " +
                                                   discovery::flavorName(v.isUnicode) + u" " +
                                                   discovery::platformName(v.isX64)
                                             : file;
    const std::u16string again = file.empty() ? request.asked.substr(1) : file;
    writeLine(stderr, u"vantoinfo: no installed release fits " + what +
                          (request.explain ? u"" : u" (vantoinfo start --explain " + again + u" shows why each one lost)"));
    return kExitNoneFits;
  }
  return kExitOk;
#endif
}

}  // namespace vanto::tool
