// Registering a COM server: an executable through its self-registration switches, a DLL through its exported
// registration functions.
#pragma once

#include "enlister_arguments.h"
#include "enlister_result.h"

namespace vanto::enlister {

// Runs the image with /RegServer, /UnregServer, or with /c /RegServerPerUser, /UnregServerPerUser, and waits
// for it at most the time-out; a server that has not ended by then is stopped.
Outcome registerExecutableServer(const EnlisterOptions& options);

// Loads the DLL and calls DllRegisterServer or DllUnregisterServer on a worker thread; with /c the classes root
// points to the current user's classes while the call runs. When the call does not return within the time-out,
// the outcome says so and the caller must end the process (the worker cannot be stopped safely).
Outcome registerLibraryServer(const EnlisterOptions& options);

}  // namespace vanto::enlister
