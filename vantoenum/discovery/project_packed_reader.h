// The reader of packed project files (".vantopack"), which falls back on a legacy container's "Project" stream.
#pragma once

#include <string>

#include "discovery/detection_trace.h"
#include "discovery/records.h"

namespace vanto::discovery {

// A path whose extension is ".vantopack" (ignoring case) needs 3.8 ASCII; the file is not opened. Any other path
// goes to readProjectStreamVersion. True when one of the two recognised it.
bool readPackedProjectVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace = nullptr);

}  // namespace vanto::discovery
