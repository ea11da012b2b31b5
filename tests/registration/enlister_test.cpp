// The real Enlister.exe registering and unregistering the two test COM servers, started by registerCOM (so
// machine-wide when elevated, per user from a non-elevated child), and run directly for its failure paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration_server_common.h"
#include "windows_test_support.h"

namespace vanto::registration::testing {
namespace {

// The macro is a wide string literal that the compiler joins to the prefix. The path is relative
// to Software\Classes, so it serves under both the machine and the user root.
const std::wstring kDllClass = L"CLSID\\" VANTO_TEST_DLL_SERVER_CLSID;
const std::wstring kExeClass = L"CLSID\\" VANTO_TEST_EXE_SERVER_CLSID;
const std::wstring kMachineClasses = L"Software\\Classes\\";
const std::wstring kUserClasses = L"Software\\Classes\\";

// A registration may land under either root, depending on elevation, so both are cleared of the
// ProgID and CLSID keys.
void removeTestClasses() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const wchar_t* key : {VANTO_TEST_DLL_SERVER_PROGID, VANTO_TEST_EXE_SERVER_PROGID})
      deleteRegistryTree(root, std::wstring(L"Software\\Classes\\") + key);
    deleteRegistryTree(root, L"Software\\Classes\\" + kDllClass);
    deleteRegistryTree(root, L"Software\\Classes\\" + kExeClass);
  }
}

// Clears the test classes before and after each test, so that neither an interrupted run nor an
// earlier test can make a registration seem to have worked. The server mode is an environment
// variable that child processes inherit, so it is removed as well.
class EnlisterTest : public ::testing::Test {
 protected:
  void SetUp() override { removeTestClasses(); }
  void TearDown() override {
    removeTestClasses();
    SetEnvironmentVariableW(VANTO_TEST_SERVER_MODE, nullptr);
  }

  const std::wstring library_ = programFolder() + L"\\vantoenum.dll";
  const std::wstring serverDll_ = programFolder() + L"\\registration_test_server.dll";
  const std::wstring serverExe_ = programFolder() + L"\\registration_test_server_exe.exe";
};

// Reads under one given root instead of HKEY_CLASSES_ROOT, which merges machine and user classes
// and could not show where the registration went.
std::optional<std::wstring> classServer(HKEY root, const std::wstring& classKey, const wchar_t* serverKind) {
  return registryDefault(root, L"Software\\Classes\\" + classKey + L"\\" + serverKind);
}

// Relies on the test process itself being elevated. Each server is registered and then
// unregistered, with the user root checked to stay untouched after registering.
TEST_F(EnlisterTest, RegistersAndUnregistersServersMachineWideWhenElevated) {
  ASSERT_TRUE(callRegisterCom(library_, serverDll_.c_str(), false));
  EXPECT_EQ(classServer(HKEY_LOCAL_MACHINE, kDllClass, L"InprocServer32"), serverDll_);
  // The merged view is wanted here: it is where COM looks up a ProgID.
  EXPECT_EQ(registryDefault(HKEY_CLASSES_ROOT, std::wstring(VANTO_TEST_DLL_SERVER_PROGID) + L"\\CLSID"),
            std::wstring(VANTO_TEST_DLL_SERVER_CLSID));
  EXPECT_FALSE(registryKeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + kDllClass));
  ASSERT_TRUE(callRegisterCom(library_, serverDll_.c_str(), true));
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + kDllClass));

  ASSERT_TRUE(callRegisterCom(library_, serverExe_.c_str(), false));
  // LocalServer32 holds a command line, so the path is expected in quotes, while InprocServer32
  // above holds the bare path.
  EXPECT_EQ(classServer(HKEY_LOCAL_MACHINE, kExeClass, L"LocalServer32"), quoted(serverExe_));
  EXPECT_FALSE(registryKeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + kExeClass));
  ASSERT_TRUE(callRegisterCom(library_, serverExe_.c_str(), true));
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + kExeClass));
}

TEST_F(EnlisterTest, RegistersAndUnregistersServersPerUserWhenNotElevated) {
  // The child makes the same registerCOM call without elevation; "0" registers and "1"
  // unregisters. Its exit code carries the result of the call, and the registry is then read from
  // this process.
  ASSERT_EQ(runNonElevatedChild({L"registerCOM", library_, L"0", serverDll_}), kChildTrue);
  EXPECT_EQ(classServer(HKEY_CURRENT_USER, kDllClass, L"InprocServer32"), serverDll_);
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + kDllClass));
  ASSERT_EQ(runNonElevatedChild({L"registerCOM", library_, L"1", serverDll_}), kChildTrue);
  EXPECT_FALSE(registryKeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + kDllClass));

  ASSERT_EQ(runNonElevatedChild({L"registerCOM", library_, L"0", serverExe_}), kChildTrue);
  EXPECT_EQ(classServer(HKEY_CURRENT_USER, kExeClass, L"LocalServer32"), quoted(serverExe_));
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + kExeClass));
  ASSERT_EQ(runNonElevatedChild({L"registerCOM", library_, L"1", serverExe_}), kChildTrue);
  EXPECT_FALSE(registryKeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + kExeClass));
}

// registerCOM writes the tool's path unquoted; the tool still finds its arguments when that path has blanks.
TEST_F(EnlisterTest, WorksFromAFolderWithBlanks) {
  ScratchFolder scratch(L"enlister");
  const std::wstring folder = scratch.folder(L"Program Files Test\\Vanto Tools");
  copyFile(library_, folder + L"\\vantoenum.dll");
  // The tool is copied beside the library, where registerCOM looks for it when the folder path has
  // no "\x64" in it.
  copyFile(programFolder() + L"\\Enlister.exe", folder + L"\\Enlister.exe");
  copyFile(serverDll_, folder + L"\\test server.dll");
  ASSERT_TRUE(callRegisterCom(folder + L"\\vantoenum.dll", (folder + L"\\test server.dll").c_str(), false));
  EXPECT_EQ(classServer(HKEY_LOCAL_MACHINE, kDllClass, L"InprocServer32"), folder + L"\\test server.dll");
  // Unregistering loads the server again, so it has to happen while the scratch folder still
  // exists.
  ASSERT_TRUE(callRegisterCom(folder + L"\\vantoenum.dll", (folder + L"\\test server.dll").c_str(), true));
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + kDllClass));
}

// Each failure: its exit code and a one-line message on standard error; a server that does not answer is
// given up after the time-out.
TEST_F(EnlisterTest, ReportsFailuresWithACodeAndOneLine) {
  ScratchFolder scratch(L"enlister");
  const std::wstring bad = scratch.folder(L"bad");
  writeBytes(bad + L"\\text.dll", {'t', 'e', 'x', 't'});
  const std::wstring otherArchitecture = bad + L"\\other.dll";
  // A process cannot load a DLL of the other bitness, so a 64-bit build takes a 32-bit system
  // image here and a 32-bit build a 64-bit one.
  copyFile(sizeof(void*) == 8 ? systemImage32() : systemImage64(), otherArchitecture);
  struct Case {
    std::wstring arguments;
    const wchar_t* mode;
    DWORD exitCode;
    std::string message;
  };
  // The exit codes tell the stages apart: 1 for the arguments, 2 for the image file, 3 for a
  // missing entry point, 4 for a server that reports failure and 5 for one that does not finish.
  // In the case "ended with exit code 3" the 3 is the server's own code, while the tool returns 4.
  // The hanging cases pass /t:1 so that they do not wait for the default of 60 seconds.
  const std::vector<Case> cases = {
      {L"", nullptr, 1, "no image named"},
      {L"/x " + quoted(serverDll_), nullptr, 1, "unknown option"},
      {L"/t:0 " + quoted(serverDll_), nullptr, 1, "time-out"},
      {quoted(serverDll_) + L" " + quoted(serverExe_), nullptr, 1, "more than one image"},
      {quoted(bad + L"\\missing.dll"), nullptr, 2, "it does not exist"},
      {quoted(bad), nullptr, 2, "is a folder"},
      {quoted(bad + L"\\text.dll"), nullptr, 2, "no usable PE image"},
      {quoted(otherArchitecture), nullptr, 2, sizeof(void*) == 8 ? "32-bit image" : "64-bit image"},
      {quoted(library_), nullptr, 3, "has no DllRegisterServer"},
      {L"/u " + quoted(library_), nullptr, 3, "has no DllUnregisterServer"},
      {quoted(serverDll_), L"fail", 4, "DllRegisterServer of"},
      {quoted(serverExe_), L"fail", 4, "ended with exit code 3"},
      {L"/t:1 " + quoted(serverDll_), L"hang", 5, "did not return within 1 seconds"},
      {L"/t:1 /c " + quoted(serverExe_), L"hang", 5, "/RegServerPerUser did not finish within 1 seconds"},
  };
  const std::wstring tool = programFolder() + L"\\Enlister.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The mode reaches the test servers through the environment that the tool inherits; a null
    // mode removes the variable, so the server behaves normally.
    SetEnvironmentVariableW(VANTO_TEST_SERVER_MODE, c.mode);
    const ProcessResult result = runProcess(tool, quoted(tool) + L" " + c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(result.standardError.rfind("Enlister: ", 0), 0u) << result.standardError;
    // The first line break must be the last character. Empty output would satisfy this too, since
    // npos equals 0 - 1 in std::size_t, but it fails the checks before it.
    EXPECT_EQ(result.standardError.find('\n'), result.standardError.size() - 1) << "one line";
  }
  // The last case left the mode at "hang", which would stall the successful run below.
  SetEnvironmentVariableW(VANTO_TEST_SERVER_MODE, nullptr);
  // No failed run may leave a class behind in the machine root.
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + kDllClass));
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + kExeClass));

  // The counterpart to the failures: a good run returns 0 and prints nothing on standard error.
  // The class it registers is removed by TearDown.
  const ProcessResult ok = runProcess(tool, quoted(tool) + L" " + quoted(serverDll_));
  EXPECT_EQ(ok.exitCode, 0u);
  EXPECT_EQ(ok.standardError, "");
}

}  // namespace
}  // namespace vanto::registration::testing
