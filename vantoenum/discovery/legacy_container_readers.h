// The readers that look into legacy project containers (compound file, folder tree or portable database file).
#pragma once

#include <string>

#include "discovery/detection_trace.h"
#include "discovery/records.h"

namespace vanto::discovery {

// Reads the container's "VantoVersion" stream into major, minor, isUnicode and isX64. True when the path holds a
// container with that stream.
bool readContainerProjectVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace = nullptr);

// Reads the version header of the container's "Project" stream into major, minor and isUnicode. True when the
// path holds a container with that stream and a recognised header.
bool readProjectStreamVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace = nullptr);

}  // namespace vanto::discovery
