// The exported start selection.
#include "vantoenum.h"

#include <string>

#include "discovery/installation_discovery.h"
#include "discovery/project_version_detection.h"
#include "discovery/start_selection.h"
#include "platform/text.h"

using namespace vanto::discovery;

namespace {

// The one result string of the loaded library, shared by every caller: created empty on the first call and
// destroyed when the library is unloaded. Callers copy it before the next call; no lock guards it.
std::u16string& resultString() {
  static std::u16string result;
  return result;
}

}  // namespace

extern "C" const wchar_t* getVantoToStart(const wchar_t* path) {
  std::u16string& result = resultString();
  try {
    ProjectVersion version;
    // A project that cannot be read or is not recognised completes no selection: the previous answer stands.
    if (path && detectProjectVersion(vanto::platform::fromWide(path), version)) {
      std::u16string chosen = selectInstallation(version, discoverInstallations());
      result.swap(chosen);
    }
  } catch (...) {
    // Out of memory before the swap: the previous answer stands, as for an unrecognised project.
  }
  return reinterpret_cast<const wchar_t*>(result.c_str());
}
