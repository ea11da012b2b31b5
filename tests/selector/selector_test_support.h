// What the selector's Windows tests share: the DLL under test, the 32-bit system tools, a process runner that
// captures output, registry reads, and COM setup.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

namespace vanto::selector::test {

// Folder of the running test program; VantoSelector.dll is built beside it.
std::wstring programFolder();
std::wstring selectorDllPath();
// C:\windows\syswow64\<name> for the 32-bit tools.
std::wstring systemTool(const wchar_t* name);

struct ProcessResult {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;  // stdout and stderr together
};
// Runs a command line, waits (up to two minutes) and collects its output.
ProcessResult runProcess(const std::wstring& commandLine);

// regsvr32 /s [/u] on the DLL under test (or on the given copy of it); its exit code.
DWORD regsvr32(bool unregister);
DWORD regsvr32(bool unregister, const std::wstring& dll);

// Runs a VBScript with the 32-bit cscript; its output with line ends normalised to "\n". The script itself is
// plain ASCII text. Fails the test when cscript does not end with 0.
std::string runVbscript(const std::wstring& body);

// Registers the server once for a test program and removes it again at the end:
//   const auto* const kServer = ::testing::AddGlobalTestEnvironment(new RegisteredServer);
class RegisteredServer : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(regsvr32(false), 0u); }
  void TearDown() override { regsvr32(true); }
};

bool keyExists(HKEY root, const std::wstring& path);
// The REG_SZ value, or "<missing>".
std::wstring stringValue(HKEY root, const std::wstring& path, const wchar_t* name);

class ComApartment {
 public:
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
};

// A BSTR owned by the test.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* put() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::wstring str() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(L"<null>"); }

 private:
  BSTR b_ = nullptr;
};

// The description of the thread's error information, or "<none>"; clears it.
std::wstring takeErrorDescription();

std::string narrow(const std::wstring& s);

}  // namespace vanto::selector::test
