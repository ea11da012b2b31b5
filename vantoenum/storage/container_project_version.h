// The legacy project container readers: the release a project needs, read from its container's
// "VantoVersion" stream or from the header of its "Project" stream. Both only read, through the storage
// facade, and answer true when they recognised the file.
#pragma once

#include <string>

#include "discovery/records.h"

namespace vanto::discovery {

// Sets major, minor, isUnicode and isX64 from the "VantoVersion" stream.
bool readContainerProjectVersion(const std::u16string& path, ProjectVersion& version);
// Sets major, minor and isUnicode from the "ver NNNNN" header of the "Project" stream.
bool readProjectStreamVersion(const std::u16string& path, ProjectVersion& version);

}  // namespace vanto::discovery
