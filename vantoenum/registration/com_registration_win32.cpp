#include "registration/com_registration.h"

#include <windows.h>

#include <shlwapi.h>

#include <string>
#include <vector>

#include "image/executable_architecture.h"
#include "platform/failure.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "platform/win32/process_start.h"
#include "platform/win32/unique_handle.h"
#include "registration/elevation.h"
#include "registration/tool_command_line.h"
#include "registration/tool_path.h"

namespace vanto::registration {
namespace {

using platform::asWide;
using platform::fromWide;

int architectureOfTarget(const wchar_t* target) {
  if (lstrcmpiW(PathFindExtensionW(target), L".exe") == 0) {
    DWORD type = 0;
    if (!GetBinaryTypeW(target, &type)) throw platform::Failure("unable to determine architecture of executable");
    if (type == SCS_32BIT_BINARY) return image::kArchitectureX86;
    if (type == SCS_64BIT_BINARY) return image::kArchitectureX64;
    throw platform::Failure("invalid architecture of executable");
  }
  return image::readExecutableArchitecture(fromWide(target));
}

// Any function of this library serves to find the module that holds it.
void moduleAnchor() {}

std::u16string ownModuleFileName() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&moduleAnchor), &self))
    self = nullptr;
  // A name cut at the buffer's end would name another file: the buffer grows until the whole name fits.
  for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
    std::vector<wchar_t> buffer(capacity);
    const DWORD length = GetModuleFileNameW(self, buffer.data(), capacity);
    if (length == 0) return std::u16string();
    if (length < capacity) return fromWide(buffer.data(), length);
  }
  throw platform::Failure("module file name too long");
}

}  // namespace

bool registerComServer(const wchar_t* target, bool unregister) {
  const bool elevated = isProcessElevated();
  if (!target || !platform::canOpenForReading(fromWide(target))) return false;
  const std::u16string targetPath = fromWide(target);
  // The path goes between double quotes as the last argument; one that could end that argument early, or add
  // others, is refused rather than passed on.
  if (!isSafeQuotedArgument(targetPath)) return false;

  const int architecture = architectureOfTarget(target);
  const std::u16string toolPath = registrationToolPath(ownModuleFileName(), architecture);
  if (!platform::canOpenForReading(toolPath)) return false;

  const std::u16string commandLine = composeToolCommandLine(toolPath, targetPath, unregister, elevated);
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // A start that fails only for the moment (the system short of resources under load) is tried again: the
  // caller could do nothing else about it. A lasting failure leaves its reason as the thread's last error.
  if (!platform::win32::startProcess([&] {
        return CreateProcessW(asWide(toolPath), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process) != FALSE;
      }))
    return false;
  platform::win32::UniqueHandle processHandle(process.hProcess);
  platform::win32::UniqueHandle threadHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  processHandle.reset();
  threadHandle.reset();
  return true;
}

}  // namespace vanto::registration
