// The exported project functions.
#include "vantoenum.h"

#include <new>

#include "discovery/exported_strings.h"
#include "discovery/project_properties.h"
#include "discovery/project_version_detection.h"
#include "platform/text.h"

struct ProjectInfo {
  vanto::discovery::PropertyMap properties;
};

using namespace vanto::discovery;

// A null path, an unrecognised project and any exception all give null, so callers must test the
// result. A handle belongs to the caller until it goes to closeProjectInfo.
extern "C" ProjectInfo* openProjectInfo(const wchar_t* path) {
  if (!path) return nullptr;
  // Declared outside the try block so that the handler can free it when filling the map throws;
  // deleting null does nothing.
  ProjectInfo* info = nullptr;
  try {
    ProjectVersion version;
    if (!detectProjectVersion(vanto::platform::fromWide(path), version)) return nullptr;
    info = new ProjectInfo;
    info->properties = projectProperties(version);
    return info;
  } catch (...) {
    // Out of memory: no handle, as for a file that was not recognised.
    delete info;
    return nullptr;
  }
}

// The text lives in the handle's own map, so the pointer must not be used after closeProjectInfo.
extern "C" const wchar_t* getProjectInfoProperty(ProjectInfo* info, const wchar_t* name) {
  if (!info) return emptyExportString();
  try {
    return lookupExport(info->properties, name);
  } catch (...) {
    return emptyExportString();
  }
}

extern "C" void closeProjectInfo(ProjectInfo* info) { delete info; }
