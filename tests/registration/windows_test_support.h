// Helpers of the Windows registration tests: scratch folders, files, the registry, and child processes that run
// without elevation.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace vanto::registration::testing {

// The folder of the running test program, which is also where the build puts vantoenum.dll, Enlister.exe and
// the fixtures.
std::wstring programFolder();
std::wstring programPath();

// A fresh folder below the temporary folder, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& label);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::wstring& path() const { return path_; }
  // Creates root\relative and its parents; returns the full path.
  std::wstring folder(const std::wstring& relative) const;

 private:
  std::wstring path_;
};

void removeTree(const std::wstring& path);
bool fileExists(const std::wstring& path);
void writeBytes(const std::wstring& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readBytes(const std::wstring& path);
// Copies, failing the test when it cannot.
void copyFile(const std::wstring& from, const std::wstring& to);

// A 32-bit and a 64-bit PE image of the system (for their headers only).
std::wstring systemImage32();
std::wstring systemImage64();

// The default value of root\subkey in the given registry view (0: the caller's own); nullopt when the key is
// missing.
std::optional<std::wstring> registryDefault(HKEY root, const std::wstring& subkey, REGSAM view = 0);
bool registryKeyExists(HKEY root, const std::wstring& subkey, REGSAM view = 0);
// Every key below root\subkey, as relative path -> default value ("" when unset), the key itself included as "".
std::vector<std::pair<std::wstring, std::wstring>> registryTree(HKEY root, const std::wstring& subkey,
                                                                 REGSAM view = 0);
void deleteRegistryTree(HKEY root, const std::wstring& subkey, REGSAM view = 0);

// A process result: exit code and what it wrote to standard error.
struct ProcessResult {
  DWORD exitCode = 0;
  std::string standardError;
};
// Runs a command line, waits for it and collects its standard error.
ProcessResult runProcess(const std::wstring& application, const std::wstring& commandLine);

// Runs this test program again, with the linked (limited) token of the current process token, as
//   <program> --child <arguments>
// and returns its exit code. Fails the test when the limited token cannot be had.
DWORD runNonElevatedChild(const std::vector<std::wstring>& arguments);

// Child exit codes: the export's result, or why it did not run.
constexpr DWORD kChildTrue = 100;
constexpr DWORD kChildFalse = 101;
constexpr DWORD kChildWasElevated = 102;
constexpr DWORD kChildBadArguments = 103;

// The child side: when the program was started with --child, runs the request and returns its exit code;
// otherwise returns -1.
int runChildRequestIfAny();

// Calls an export of vantoenum.dll at dllPath; loads and frees the library around the call.
bool callRegisterCom(const std::wstring& dllPath, const wchar_t* target, bool unregister);
bool callRegisterTypeLib(const std::wstring& dllPath, const wchar_t* target);

std::wstring quoted(const std::wstring& s);

}  // namespace vanto::registration::testing
