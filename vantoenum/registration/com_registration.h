// Registering or unregistering a COM server by running the registration tool beside this library.
#pragma once

#include "platform/failure.h"

namespace vanto::registration {

// Runs the tool for the target's architecture and waits for it to end. False when the target or the tool
// cannot be opened, the target's path cannot be passed as one quoted argument, or the process cannot be
// started (a start that fails for the moment is tried again a few times; the system's reason is then left as
// the thread's last error); raises platform::Failure when the target's architecture cannot be determined. The
// tool's exit code is not looked at.
bool registerComServer(const wchar_t* target, bool unregister);

}  // namespace vanto::registration
