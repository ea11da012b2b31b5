// project: the release that a project file needs.
#include "commands.h"
#include "console_output.h"
#include "discovery/project_version_detection.h"
#include "platform/filesystem.h"
#include "reports.h"

namespace vanto::tool {

bool parseFileArguments(const Arguments& args, const std::u16string& command, bool* json, bool* explain,
                        std::u16string& file) {
  bool optionsEnded = false;
  bool haveFile = false;
  for (const std::u16string& a : args) {
    if (!optionsEnded && a.size() > 1 && a[0] == u'-') {
      if (a == u"--") {
        optionsEnded = true;
      } else if (a == u"--json" && json) {
        *json = true;
      } else if (a == u"--explain" && explain) {
        *explain = true;
      } else {
        writeLine(stderr, u"vantoinfo " + command + u": unknown option " + a + u" (see vantoinfo --help)");
        return false;
      }
    } else if (haveFile) {
      writeLine(stderr, u"vantoinfo " + command + u": only one project file, please (see vantoinfo --help)");
      return false;
    } else {
      file = a;
      haveFile = true;
    }
  }
  if (!haveFile) writeLine(stderr, u"vantoinfo " + command + u": the project file is missing (see vantoinfo --help)");
  return haveFile;
}

bool readProjectVersion(const std::u16string& command, const std::u16string& file, discovery::ProjectVersion& version,
                        discovery::DetectionTrace* trace) {
  if (!platform::canOpenForReading(file)) {
    writeLine(stderr, u"vantoinfo " + command + u": cannot open \"" + file +
                          u"\" for reading (it is missing, a folder or other non-regular file, or not readable)");
    return false;
  }
  if (!discovery::detectProjectVersion(file, version, trace)) {
    writeLine(stderr, u"vantoinfo " + command + u": \"" + file + u"\" is not a project file vantoinfo recognises");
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
  if (!readProjectVersion(u"project", file, version, explain ? &trace : nullptr)) return kExitFailure;
  if (json) {
    out(explain ? projectJson(file, version, &trace) : projectJson(file, version));
  } else {
    out(projectLine(file, version));
    if (explain) out(detectionExplanation(trace));
  }
  return kExitOk;
}

}  // namespace vanto::tool
