#include "discovery/legacy_container_readers.h"

namespace vanto::discovery {

// Until the storage facade can open containers, no path holds one: both readers recognise nothing and leave the
// record untouched, so that detection goes on as it does for a file that is no container.

bool readContainerProjectVersion(const std::u16string& /*path*/, ProjectVersion& /*version*/) { return false; }

bool readProjectStreamVersion(const std::u16string& /*path*/, ProjectVersion& /*version*/) { return false; }

}  // namespace vanto::discovery
