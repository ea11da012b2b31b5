// The property map in which a project's release is reported.
#pragma once

#include "discovery/records.h"

namespace vanto::discovery {

// "Major", "Minor", "Flavor" and "Platform" always; "Release" and "Revision" only when the file states them
// (0 or more).
PropertyMap projectProperties(const ProjectVersion& version);

}  // namespace vanto::discovery
