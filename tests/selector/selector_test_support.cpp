/*
 * Runs the Windows command-line tools as child processes and reads the registry and COM error
 * state, so that tests can compare plain strings and exit codes. The regsvr32 and script helpers
 * build a quoted command line and hand it to one process runner, which collects stdout and stderr
 * through a single pipe. Paths start from the folder of the running test program, where the
 * selector DLL is expected. Registry lookups report failures as marker texts such as "<missing>"
 * so that a failed comparison explains itself.
 */
#include "selector_test_support.h"

#include <cstdio>
#include <vector>

#include "platform/win32/process_start.h"

namespace vanto::selector::test {

std::wstring programFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L'\\'));
}

std::wstring selectorDllPath() { return programFolder() + L"\\VantoSelector.dll"; }

// The selector is a 32-bit server and needs the 32-bit tools, which 64-bit Windows keeps in the
// WOW64 folder. On 32-bit Windows that call returns 0 and the ordinary system folder is used.
std::wstring systemTool(const wchar_t* name) {
  wchar_t dir[MAX_PATH] = {};
  if (GetSystemWow64DirectoryW(dir, MAX_PATH) == 0) GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir) + L"\\" + name;
}

ProcessResult runProcess(const std::wstring& commandLine) {
  ProcessResult result;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return result;
  // The security attributes made both pipe ends inheritable, but the child should get only the
  // write end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may modify the command line in place, so it needs a writable, zero-terminated
  // copy.
  std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
  cmd.push_back(0);
  const bool started = platform::win32::startProcess([&] {
    return CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                          &pi) != FALSE;
  });
  // The child has its own inherited handle. Keeping this one open would stop the pipe from ever
  // reporting that its writers are gone.
  CloseHandle(writeEnd);
  if (started) {
    // Read until the process has ended rather than until end of file: a process that it starts in turn (the
    // prefix's desktop process, for one) may keep a copy of the pipe open long after.
    char buffer[4096];
    const DWORD deadline = GetTickCount() + 120000;
    bool ended = false;
    while (!ended && GetTickCount() < deadline) {
      // Waiting comes before draining, so the pass that sees the process end still collects its
      // last output. Draining every 20 ms or so also keeps a talkative child from blocking on a
      // full pipe.
      ended = WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0;
      DWORD available = 0;
      // ReadFile would block on an empty pipe, so it is called only when bytes are known to be
      // waiting.
      while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD got = 0;
        if (!ReadFile(readEnd, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
            got == 0)
          break;
        result.output.append(buffer, got);
      }
    }
    // If the start fails or the two minutes run out, exitCode keeps the initial value from
    // ProcessResult.
    if (ended) GetExitCodeProcess(pi.hProcess, &result.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(readEnd);
  return result;
}

DWORD regsvr32(bool unregister) { return regsvr32(unregister, selectorDllPath()); }

// The /s switch suppresses message boxes, which would otherwise hold up an unattended run until
// the deadline.
DWORD regsvr32(bool unregister, const std::wstring& dll) {
  std::wstring cmd =
      L"\"" + systemTool(L"regsvr32.exe") + L"\" /s " + (unregister ? L"/u " : L"") + L"\"" + dll + L"\"";
  return runProcess(cmd).exitCode;
}

std::string runVbscript(const std::wstring& body) {
  wchar_t dir[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, dir);
  const std::wstring path = std::wstring(dir) + L"vanto_selector_test.vbs";
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) {
    ADD_FAILURE() << "cannot write the script";
    return {};
  }
  const std::string bytes = narrow(body);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  ProcessResult r = runProcess(L"\"" + systemTool(L"cscript.exe") + L"\" //nologo \"" + path + L"\"");
  DeleteFileW(path.c_str());
  std::string out;
  for (char c : r.output)
    if (c != '\r') out += c;
  EXPECT_EQ(r.exitCode, 0u) << out;
  return out;
}

bool keyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::wstring stringValue(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t data[1024] = {};
  // Holds back one character of the zeroed buffer, 2046 of 2048 bytes, so the text is terminated
  // even if the stored data is not. Longer data makes the query fail and reads as "<missing>".
  DWORD size = sizeof data - sizeof(wchar_t);
  DWORD type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<missing>";
  LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<missing>";
  if (type != REG_SZ) return L"<not REG_SZ>";
  return data;
}

std::wstring takeErrorDescription() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return L"<none>";
  BSTR description = nullptr;
  info->GetDescription(&description);
  std::wstring text = description ? description : L"";
  SysFreeString(description);
  info->Release();
  return text;
}

// Meant for comparing and printing: each UTF-16 unit outside ASCII becomes a question mark, so
// different non-ASCII texts can come out equal.
std::string narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace vanto::selector::test
