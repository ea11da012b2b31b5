#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <cstdio>

#include "platform/text.h"
#include "platform/error.h"
#include "platform/win32/process_start.h"
#include "registration/elevation.h"

namespace vanto::registration::testing {

// The buffer holds 32768 characters, more than the longest path Windows allows, so the name is not
// cut off.
std::wstring programPath() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), length);
}

std::wstring programFolder() {
  const std::wstring path = programPath();
  return path.substr(0, path.rfind(L'\\'));
}

// Process id and tick count keep the folders of parallel or successive runs apart, and anything
// left under the same name is removed first. The temp path already ends in a backslash. The name
// contains spaces, so paths below it need quoting on a command line.
ScratchFolder::ScratchFolder(const std::wstring& label) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  path_ = std::wstring(temp) + L"vanto " + label + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount());
  removeTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { removeTree(path_); }

// Creates one level per round, because CreateDirectoryW does not make missing parents: a\b gives
// first path_\a, then path_\a\b. A level that exists already simply fails to be created, and the
// loop goes on.
std::wstring ScratchFolder::folder(const std::wstring& relative) const {
  std::wstring full = path_;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find(L'\\', start);
    if (end == std::wstring::npos) end = relative.size();
    full += L"\\" + relative.substr(start, end - start);
    CreateDirectoryW(full.c_str(), nullptr);
    start = end + 1;
  }
  return full;
}

// Empties the folder from the bottom up, since RemoveDirectoryW accepts only an empty one. A path
// that does not exist is passed over without an error.
void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      // Following these two entries would make the recursion run in the folder itself or climb
      // into its parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

// Also true for a folder.
bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Replaces an existing file, and an empty vector gives a file of zero bytes. A failed open is
// recorded as a test failure but ends only this function.
void writeBytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// A file that cannot be opened gives an empty vector, just like an empty file, so a caller that
// needs content has to check the size.
std::vector<unsigned char> readBytes(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  unsigned char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got) bytes.insert(bytes.end(), chunk, chunk + got);
  CloseHandle(file);
  return bytes;
}

void copyFile(const std::wstring& from, const std::wstring& to) {
  ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << "copy failed: " << GetLastError();
}

std::wstring systemImage32() {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemWow64DirectoryW(folder, MAX_PATH);
  if (length == 0) length = GetSystemDirectoryW(folder, MAX_PATH);  // a 32-bit system has only the one
  return std::wstring(folder, length) + L"\\cmd.exe";
}

// Starts from the Windows folder, as the system folder is redirected for a 32-bit process. The
// pointer size tells which kind of process this is.
std::wstring systemImage64() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  // A 32-bit process sees the 64-bit system folder only as "Sysnative".
  return std::wstring(folder, length) + (sizeof(void*) == 8 ? L"\\system32" : L"\\Sysnative") + L"\\cmd.exe";
}

// Keeps three cases apart: no value if the key cannot be opened, empty text if it has no default
// value or one that is not REG_SZ, and otherwise the text.
std::optional<std::wstring> registryDefault(HKEY root, const std::wstring& subkey, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return std::nullopt;
  wchar_t value[4096];
  // Holds back one character for the terminator set below, because the registry may store a string
  // without one. Text of more than 8190 bytes does not fit and reads as empty.
  DWORD bytes = sizeof(value) - sizeof(wchar_t);
  DWORD type = 0;
  std::wstring result;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) == ERROR_SUCCESS &&
      type == REG_SZ) {
    value[bytes / sizeof(wchar_t)] = 0;
    result = value;
  }
  RegCloseKey(key);
  return result;
}

bool registryKeyExists(HKEY root, const std::wstring& subkey, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

namespace {
// Adds a key before its subkeys, with paths relative to base. The child names are gathered and the
// handle closed before descending, so no handle stays open through the recursion.
void collectTree(HKEY root, const std::wstring& base, const std::wstring& relative, REGSAM view,
                 std::vector<std::pair<std::wstring, std::wstring>>& out) {
  const std::wstring full = relative.empty() ? base : base + L"\\" + relative;
  std::optional<std::wstring> value = registryDefault(root, full, view);
  // A missing key adds nothing, so registryTree gives an empty list for it, while an existing key
  // without values or subkeys gives one entry with an empty path.
  if (!value) return;
  out.emplace_back(relative, *value);
  HKEY key;
  if (RegOpenKeyExW(root, full.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
  std::vector<std::wstring> children;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, length);
  }
  RegCloseKey(key);
  for (const std::wstring& child : children)
    collectTree(root, base, relative.empty() ? child : relative + L"\\" + child, view, out);
}
}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> registryTree(HKEY root, const std::wstring& subkey, REGSAM view) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  collectTree(root, subkey, L"", view, out);
  return out;
}

// Opens the parent and deletes the last part of the path from there. Failures are not reported, so
// deleting a key that does not exist changes nothing.
void deleteRegistryTree(HKEY root, const std::wstring& subkey, REGSAM view) {
  const std::size_t cut = subkey.rfind(L'\\');
  HKEY parent = root;
  std::wstring name = subkey;
  if (cut != std::wstring::npos) {
    if (RegOpenKeyExW(root, subkey.substr(0, cut).c_str(), 0, KEY_ALL_ACCESS | view, &parent) != ERROR_SUCCESS)
      return;
    name = subkey.substr(cut + 1);
  }
  HKEY key;
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    // With a null subkey this removes the values and subkeys but leaves the key itself, which
    // RegDeleteKeyExW then deletes in the same view.
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExW(parent, name.c_str(), view, 0);
  }
  // Without a backslash in the path the parent is the caller's root, which is not this function's
  // to close.
  if (parent != root) RegCloseKey(parent);
}

// Sends the child's standard output and standard error into one pipe, so standardError holds both
// in the order written.
ProcessResult runProcess(const std::wstring& application, const std::wstring& commandLine) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write to its command line, so it gets a terminated buffer of its own.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  const bool started = platform::win32::startProcess([&] {
    return CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process) != FALSE;
  });
  // The pipe reports its end only when every write handle is closed. If this copy stayed open, the
  // read loop would wait forever after the child had ended.
  CloseHandle(writeEnd);
  EXPECT_TRUE(started) << "cannot start " << GetLastError();
  if (started) {
    char chunk[1024];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got) result.standardError.append(chunk, got);
    // Waiting comes after reading: a child that filled the pipe would block on its next write and
    // never exit.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(readEnd);
  return result;
}

// Escapes nothing, so the text must contain no quote and must not end in a backslash.
std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// Needs an elevated caller whose token has a linked one, as UAC sets up for an administrator.
// Returns the child's exit code, or 0xFFFFFFFF if no child could be started.
DWORD runNonElevatedChild(const std::vector<std::wstring>& arguments) {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token));
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenLinkedToken, &linked, sizeof(linked), &size)) << GetLastError();
  CloseHandle(token);
  HANDLE primary = nullptr;
  // The linked token may be a mere impersonation token, while CreateProcessAsUserW requires a
  // primary one.
  EXPECT_TRUE(DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                               &primary))
      << GetLastError();
  CloseHandle(linked.LinkedToken);
  if (!primary) return 0xFFFFFFFF;

  std::wstring commandLine = quoted(programPath()) + L" --child";
  for (const std::wstring& argument : arguments) commandLine += L" " + quoted(argument);
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  // The child reports why a request failed on its standard error, which comes back through this pipe.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process = {};
  const bool started = platform::win32::startProcess([&] {
    return CreateProcessAsUserW(primary, programPath().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &process) != FALSE;
  });
  // Saved at once, because the CloseHandle calls that follow may change the last error.
  const DWORD startError = GetLastError();
  CloseHandle(primary);
  CloseHandle(writeEnd);
  EXPECT_TRUE(started) << "CreateProcessAsUserW failed: " << startError;
  std::string childSaid;
  if (started) {
    char chunk[1024];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got) childSaid.append(chunk, got);
  }
  CloseHandle(readEnd);
  if (!started) return 0xFFFFFFFF;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // Puts the child's own explanation into the test log, where the exit code alone would say
  // little.
  if (!childSaid.empty()) std::printf("non-elevated child, exit code %lu: %s", exitCode, childSaid.c_str());
  return exitCode;
}

bool callRegisterCom(const std::wstring& dllPath, const wchar_t* target, bool unregister) {
  HMODULE library = LoadLibraryW(dllPath.c_str());
  EXPECT_NE(library, nullptr) << "cannot load " << GetLastError();
  if (!library) return false;
  typedef bool (*RegisterCom)(const wchar_t*, bool);
  RegisterCom call = reinterpret_cast<RegisterCom>(reinterpret_cast<void*>(GetProcAddress(library, "registerCOM")));
  EXPECT_NE(call, nullptr);
  // EXPECT_NE does not stop the function, so a missing export has to be caught here and gives
  // false.
  const bool result = call && call(target, unregister);
  // FreeLibrary may overwrite the last error, which runChildRequestIfAny reports after a failure,
  // so it is carried across the unload.
  const DWORD error = GetLastError();
  FreeLibrary(library);
  SetLastError(error);
  return result;
}

bool callRegisterTypeLib(const std::wstring& dllPath, const wchar_t* target) {
  HMODULE library = LoadLibraryW(dllPath.c_str());
  EXPECT_NE(library, nullptr) << "cannot load " << GetLastError();
  if (!library) return false;
  typedef bool (*RegisterTypeLib)(const wchar_t*);
  RegisterTypeLib call =
      reinterpret_cast<RegisterTypeLib>(reinterpret_cast<void*>(GetProcAddress(library, "registerTypeLib")));
  EXPECT_NE(call, nullptr);
  const bool result = call && call(target);
  const DWORD error = GetLastError();
  FreeLibrary(library);
  SetLastError(error);
  return result;
}

int runChildRequestIfAny() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv || count < 2 || std::wstring(argv[1]) != L"--child") {
    if (argv) LocalFree(argv);
    return -1;
  }
  std::vector<std::wstring> a(argv + 2, argv + count);
  LocalFree(argv);
  if (isProcessElevated()) return kChildWasElevated;
  // registerCOM <dll> <0|1> <target>; registerTypeLib <dll> <target>
  // A false result says what the system last reported, so that a failure that was not expected says why.
  auto reportFalse = [](const char* request) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "%s returned false, last error %lu: %s\n", request, error,
                 platform::toUtf8(platform::errorText(error)).c_str());
    return kChildFalse;
  };
  if (a.size() == 4 && a[0] == L"registerCOM") {
    SetLastError(0);
    if (callRegisterCom(a[1], a[3].c_str(), a[2] == L"1")) return kChildTrue;
    return reportFalse("registerCOM");
  }
  if (a.size() == 3 && a[0] == L"registerTypeLib") {
    SetLastError(0);
    if (callRegisterTypeLib(a[1], a[2].c_str())) return kChildTrue;
    return reportFalse("registerTypeLib");
  }
  if (a.size() == 1 && a[0] == L"elevation") return kChildFalse;  // reached only when not elevated
  return kChildBadArguments;
}

}  // namespace vanto::registration::testing
