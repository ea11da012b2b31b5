// project: the release that a project file needs.
#include "commands.h"
#include "console_output.h"
#include "tool_messages.h"
#include "discovery/project_version_detection.h"
#include "platform/filesystem.h"
#include "reports.h"

namespace vanto::tool {

// The json and explain pointers also say which options the command has: with a null pointer, that
// option is reported as unknown. Flags are only set to true here, so the caller must initialise
// them to false, and file is meaningful only when the result is true.
bool parseFileArguments(const Arguments& args, const std::u16string& command, bool* json, bool* explain,
                        std::u16string& file) {
  bool optionsEnded = false;
  bool haveFile = false;
  for (const std::u16string& a : args) {
    // A lone "-" is too short to be an option and counts as the file name. After "--" everything
    // does: in "-- --json" the file is "--json".
    if (!optionsEnded && a.size() > 1 && a[0] == u'-') {
      if (a == u"--") {
        optionsEnded = true;
      } else if (a == u"--json" && json) {
        *json = true;
      } else if (a == u"--explain" && explain) {
        *explain = true;
      } else {
        writeLine(stderr, u"vantoinfo: " + command + u": unknown option " + a + seeHelp(u"vantoinfo", command));
        return false;
      }
    } else if (haveFile) {
      writeLine(stderr, u"vantoinfo: " + command + u": only one project file, please" + seeHelp(u"vantoinfo", command));
      return false;
    } else {
      file = a;
      haveFile = true;
    }
  }
  if (!haveFile)
    writeLine(stderr, u"vantoinfo: " + command + u": the project file is missing" + seeHelp(u"vantoinfo", command));
  return haveFile;
}

// Prints its own message on failure, so callers only have to return the exit status. The trace may
// be null when no explanation is wanted.
bool readProjectVersion(const std::u16string& file, discovery::ProjectVersion& version,
                        discovery::DetectionTrace* trace) {
  // Tested before detection, so that a file that cannot be opened is not reported as unrecognised.
  if (!platform::canOpenForReading(file)) {
    // The system's text for a folder would only say that access is denied.
    writeLine(stderr, u"vantoinfo: " + (platform::isDirectory(file) ? u"cannot open " + file + u": it is a folder"
                                                                     : cannotOpen(file)));
    return false;
  }
  if (!discovery::detectProjectVersion(file, version, trace)) {
    writeLine(stderr, u"vantoinfo: " + file + u" is no project file that vantoinfo recognises (a text project, a "
                                                u"packed project or a legacy project container)");
    return false;
  }
  return true;
}

int projectCommand(const Arguments& args) {
  bool json = false, explain = false;
  std::u16string file;
  if (!parseFileArguments(args, u"project", &json, &explain, file)) return kExitUsage;
  discovery::ProjectVersion version;
  discovery::DetectionTrace trace;
  if (!readProjectVersion(file, version, explain ? &trace : nullptr)) return kExitFailure;
  if (json) {
    // With --json the explanation becomes extra members of the object; text after it would break
    // the JSON.
    out(explain ? projectJson(file, version, &trace) : projectJson(file, version));
  } else {
    out(projectLine(file, version));
    if (explain) out(detectionExplanation(trace));
  }
  return kExitOk;
}

}  // namespace vanto::tool
