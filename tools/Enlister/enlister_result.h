// The outcome of one registration run: the exit code of the tool and its one-line message.
#pragma once

#include <string>

namespace vanto::enlister {

enum ExitCode : int {
  kSucceeded = 0,
  kUsageError = 1,         // the command line names no image, or holds an unknown option
  kImageUnusable = 2,      // the image is missing, not a PE image, of the other architecture, or cannot be loaded
  kEntryPointMissing = 3,  // a DLL without DllRegisterServer / DllUnregisterServer
  kServerFailed = 4,       // the server reported failure (an HRESULT or a non-zero exit code)
  kTimedOut = 5,           // the server did not finish within the time-out
};

struct Outcome {
  int exitCode = kSucceeded;
  std::u16string message;  // empty on success
};

inline Outcome failure(int exitCode, std::u16string message) { return Outcome{exitCode, std::move(message)}; }

}  // namespace vanto::enlister
