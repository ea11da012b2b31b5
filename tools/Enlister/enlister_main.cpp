// Enlister: registers or unregisters the COM server in an image.
//   Enlister.exe [/u] [/c] [/t:seconds] "image"
// Exit code 0 on success; otherwise a non-zero code (enlister_result.h) and one line on standard error.
#include <windows.h>

#include <shlwapi.h>

#include <string>
#include <vector>

#include "enlister_arguments.h"
#include "enlister_result.h"
#include "image/executable_architecture.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "server_registration.h"

namespace {

using namespace vanto::enlister;
using vanto::platform::asWide;
using vanto::platform::fromUtf8;
using vanto::platform::fromWide;

void writeError(const std::u16string& message) {
  const std::u16string line = u"Enlister: " + message + u"\r\n";
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!error || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (GetFileType(error) == FILE_TYPE_CHAR &&
      WriteConsoleW(error, asWide(line), static_cast<DWORD>(line.size()), &written, nullptr))
    return;
  const std::string bytes = vanto::platform::toUtf8(line);
  WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::u16string ownPath() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return length && length < buffer.size() ? fromWide(buffer.data(), length) : std::u16string();
}

constexpr int kOwnArchitecture = sizeof(void*) == 8 ? vanto::image::kArchitectureX64
                                                    : vanto::image::kArchitectureX86;

Outcome run() {
  EnlisterOptions options;
  std::string error;
  const std::u16string arguments = argumentsAfterProgramName(fromWide(GetCommandLineW()), ownPath());
  if (!parseEnlisterArguments(splitArguments(arguments), options, error))
    return failure(kUsageError, fromUtf8(error) + u"; usage: Enlister.exe [/u] [/c] [/t:seconds] \"image\"");

  // From here on the image is named by its full path, so that loading it cannot search other folders and find
  // another file of the same name.
  std::vector<wchar_t> full(32768);
  const DWORD fullLength = GetFullPathNameW(asWide(options.image), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (fullLength == 0 || fullLength >= full.size())
    return failure(kImageUnusable, u"cannot open " + options.image + u": it does not exist");
  options.image = fromWide(full.data(), fullLength);

  if (!vanto::platform::pathExists(options.image))
    return failure(kImageUnusable, u"cannot open " + options.image + u": it does not exist");
  if (vanto::platform::isDirectory(options.image))
    return failure(kImageUnusable, u"cannot open " + options.image + u": it is a folder");

  if (lstrcmpiW(PathFindExtensionW(asWide(options.image)), L".exe") == 0) return registerExecutableServer(options);

  int architecture = 0;
  try {
    architecture = vanto::image::readExecutableArchitecture(options.image);
  } catch (const vanto::platform::Failure& e) {
    return failure(kImageUnusable, options.image + u" is no usable PE image (" + fromUtf8(e.what()) + u")");
  }
  if (architecture != kOwnArchitecture)
    return failure(kImageUnusable, options.image + (architecture == vanto::image::kArchitectureX64
                                                        ? u" is a 64-bit image; the x64 Enlister registers it"
                                                        : u" is a 32-bit image; the x86 Enlister registers it"));
  return registerLibraryServer(options);
}

}  // namespace

int wmain() {
  Outcome outcome;
  try {
    outcome = run();
  } catch (...) {
    outcome = failure(kServerFailed, u"out of memory");
  }
  if (outcome.exitCode != kSucceeded) writeError(outcome.message);
  // A DLL call that never returned still runs on its thread: the process ends without waiting for it.
  if (outcome.exitCode == kTimedOut) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(outcome.exitCode));
  return outcome.exitCode;
}
