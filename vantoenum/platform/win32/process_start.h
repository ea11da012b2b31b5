// Starting a process so that a failure of the moment does not count as a failure to start it.
#pragma once

#include <windows.h>

#include <functional>

namespace vanto::platform::win32 {

// True for a failure of process creation that says nothing lasting about the program or its caller, only that
// the system could not create the process just then: memory, handles or quota used up under load, an image that
// another program (a scanner) holds open for a moment, and, under Wine, a new process that ended before its
// start was complete (ERROR_INTERNAL_ERROR).
bool isPassingProcessStartFailure(DWORD error);

// How often startProcess tries, and how long it waits before the second attempt (doubled before each further
// one: at most 375 ms in all).
constexpr int kProcessStartAttempts = 5;
constexpr DWORD kProcessStartFirstWaitMs = 25;

// Runs attempt, one call of CreateProcessW or CreateProcessAsUserW that returns whether it created the process,
// until it succeeds, fails for a lasting reason, or kProcessStartAttempts attempts have failed. When it gives
// up, the thread's last error is the reason of the last attempt, so that the caller can report why.
bool startProcess(const std::function<bool()>& attempt);

}  // namespace vanto::platform::win32
