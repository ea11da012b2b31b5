/*
 * Builds a command line from the image and a switch, runs it as a child process and turns the way
 * it ends into an Outcome. The calling thread blocks meanwhile. A failed start, an overrun
 * time-out and a non-zero exit code each return early with their own message, so the last return
 * is reached only after exit code 0.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/win32/process_start.h"
#include "platform/win32/unique_handle.h"
#include "server_registration.h"

namespace vanto::enlister {

using platform::asWide;

Outcome registerExecutableServer(const EnlisterOptions& options) {
  std::u16string option = options.unregister ? u"/UnregServer" : u"/RegServer";
  if (options.perUser) option += u"PerUser";
  const std::u16string commandLine = u"\"" + options.image + u"\" " + option;
  // CreateProcessW may write into its command-line buffer, so it gets a null-terminated copy
  // instead of the constant string.
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!platform::win32::startProcess([&] {
        return CreateProcessW(asWide(options.image), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process) != FALSE;
      }))
    return failure(kImageUnusable, u"cannot start " + options.image + u": " +
                                       platform::errorText(GetLastError()));
  platform::win32::UniqueHandle processHandle(process.hProcess);
  platform::win32::UniqueHandle threadHandle(process.hThread);

  const DWORD waited = WaitForSingleObject(process.hProcess, options.timeoutSeconds * 1000);
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, ERROR_TIMEOUT);
    // TerminateProcess only starts the ending, so up to five more seconds go to letting the
    // process disappear before the outcome is returned.
    WaitForSingleObject(process.hProcess, 5000);
    return failure(kTimedOut, options.image + u" " + option + u" did not finish within " +
                                  platform::fromUtf8(std::to_string(options.timeoutSeconds)) +
                                  u" seconds; it was stopped");
  }
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.hProcess, &exitCode))
    return failure(kServerFailed, u"cannot read the exit code of " + options.image);
  // The code is printed as unsigned decimal: a server that exits with 0x80004005 is reported with
  // 2147500037.
  if (exitCode != 0)
    return failure(kServerFailed, options.image + u" " + option + u" ended with exit code " +
                                      platform::fromUtf8(std::to_string(exitCode)));
  return Outcome{};
}

}  // namespace vanto::enlister
