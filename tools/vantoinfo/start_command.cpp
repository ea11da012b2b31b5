// start: the folder of the installation to start for a project file, and with --explain how it was chosen.
#include "commands.h"
#include "console_output.h"
#include "tool_messages.h"
#include "discovery/installation_discovery.h"
#include "discovery/start_selection.h"
#include "reports.h"

namespace vanto::tool {

int startCommand(const Arguments& args) {
  bool json = false, explain = false;
  std::u16string file;
  if (!parseFileArguments(args, u"start", &json, &explain, file)) return kExitUsage;
  discovery::ProjectVersion version;
  if (!readProjectVersion(file, version)) return kExitFailure;
#ifndef _WIN32
  writeLine(stderr, u"vantoinfo: start: installation discovery reads the Windows registry and shell folders; "
                    u"run it on Windows (or under Wine)");
  return kExitUnsupported;
#else
  // The very selection getVantoToStart runs; its record of the choice is what --explain shows.
  std::vector<discovery::InstallationRecord> candidates = discovery::discoverInstallations();
  discovery::StartSelection selection = discovery::explainSelection(version, candidates);
  if (json) {
    out(startJson(file, selection, candidates, explain));
  } else {
    // The folder stands alone on the first line, so that a script can take it even with --explain.
    if (selection.chosen) outLine(selection.path);
    if (explain) out(selectionExplanation(file, selection, candidates));
  }
  if (!selection.chosen) {
    writeLine(stderr, u"vantoinfo: no installed release fits " + file +
                          (explain ? u"" : u" (vantoinfo start --explain " + file + u" shows why each one lost)"));
    return kExitNoneFits;
  }
  return kExitOk;
#endif
}

}  // namespace vanto::tool
