// Whether the calling process runs elevated (with administrator rights).
#pragma once

namespace vanto::registration {

// True when the process token says TokenIsElevated. Every failure (no token, no elevation information) reads as
// not elevated; it never raises.
bool isProcessElevated() noexcept;

}  // namespace vanto::registration
