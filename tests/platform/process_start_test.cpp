// Process starts that ride out failures of the moment: how often an attempt is made, and which reason is left
// for the caller when the start is given up.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/process_start.h"

namespace vanto::platform::win32 {
namespace {

// An attempt that fails with the given codes one after the other, then succeeds.
struct ScriptedStart {
  std::vector<DWORD> failures;
  int attempts = 0;
  bool operator()() {
    const std::size_t index = static_cast<std::size_t>(attempts++);
    if (index >= failures.size()) return true;
    SetLastError(failures[index]);
    return false;
  }
};

TEST(ProcessStart, TriesAgainOnlyWhileTheFailureIsOfTheMoment) {
  const DWORD internal = ERROR_INTERNAL_ERROR;  // Wine: the new process ended during its start
  const DWORD resources = ERROR_NO_SYSTEM_RESOURCES;
  const DWORD sharing = ERROR_SHARING_VIOLATION;  // a scanner holds the image
  const std::vector<DWORD> alwaysResources(kProcessStartAttempts, resources);
  struct Case {
    const char* what;
    std::vector<DWORD> failures;
    bool started;
    int attempts;
    DWORD lastError;  // when not started
  };
  const std::vector<Case> cases = {
      {"at once", {}, true, 1, 0},
      {"after two failures of the moment", {internal, sharing}, true, 3, 0},
      {"after all but the last attempt failed", {internal, resources, internal, resources}, true,
       kProcessStartAttempts, 0},
      {"never, the failure lasting", {ERROR_FILE_NOT_FOUND}, false, 1, ERROR_FILE_NOT_FOUND},
      {"never, a lasting failure after one of the moment", {internal, ERROR_BAD_EXE_FORMAT}, false, 2,
       ERROR_BAD_EXE_FORMAT},
      {"never, every attempt failing for the moment", alwaysResources, false, kProcessStartAttempts, resources},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedStart start{c.failures};
    const bool started = startProcess(std::ref(start));
    const DWORD error = GetLastError();
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(start.attempts, c.attempts);
    if (!c.started) {
      EXPECT_EQ(error, c.lastError);
    }
  }
}

// The real call: a program that is there starts once; one that is missing fails once, with the system's reason.
TEST(ProcessStart, StartsARealProgramAndReportsAMissingOne) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::wstring folder(system, length);
  struct Case {
    std::wstring program;
    bool started;
  };
  const std::vector<Case> cases = {{folder + L"\\cmd.exe", true}, {folder + L"\\no such program.exe", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program.begin(), c.program.end()));
    std::wstring commandLine = L"\"" + c.program + L"\" /c exit 3";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    int attempts = 0;
    const bool started = startProcess([&] {
      ++attempts;
      return CreateProcessW(c.program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &process) != FALSE;
    });
    const DWORD error = GetLastError();
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(attempts, 1);
    if (!started) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
      continue;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 3u);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
}

}  // namespace
}  // namespace vanto::platform::win32
