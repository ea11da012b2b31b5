#include "discovery/project_version_detection.h"

#include "discovery/legacy_container_readers.h"
#include "discovery/project_packed_reader.h"
#include "discovery/project_text_reader.h"
#include "platform/filesystem.h"

namespace vanto::discovery {

bool detectProjectVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace) {
  // Missing files, files without read access and folders (a folder-tree container too) end detection here.
  if (!platform::canOpenForReading(path)) return false;
  version = ProjectVersion{};
  // The text reader looks at the last six characters; a path of six or fewer cannot name a text project file.
  if (path.size() > 6 && readTextProjectVersion(path, version, trace)) return true;
  // A reader that answers false leaves the record as it found it, so each next reader starts from the starting
  // values.
  if (readContainerProjectVersion(path, version, trace)) return true;
  return readPackedProjectVersion(path, version, trace);
}

}  // namespace vanto::discovery
