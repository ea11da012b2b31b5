// Finding out which release a project file needs.
#pragma once

#include <string>

#include "discovery/detection_trace.h"
#include "discovery/records.h"

namespace vanto::discovery {

// Fills version from the project file at path and returns true, or returns false (version then holds nothing the
// caller may use) when the path cannot be opened for reading or no reader recognises the file. The readers run
// in this order: text project file (only for paths longer than six characters), legacy container version stream,
// packed project file (with the "Project" stream of a legacy container as its fallback).
// With trace, also tells which reader decided, from what, and which fields fell back.
bool detectProjectVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace = nullptr);

}  // namespace vanto::discovery
