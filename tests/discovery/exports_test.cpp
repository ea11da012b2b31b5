// The DLL as a caller sees it: loaded by name, functions found by their plain names.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "machine_sandbox.h"
#include "vantoenum.h"

namespace {

using vanto::sandbox::Arch;
using vanto::sandbox::MachineSandbox;

// Holds the DLL loaded for as long as the object lives. Pointers from find() point into the
// module, so they must not be called after the Library is destroyed.
class Library {
 public:
  // A failed load leaves a null handle instead of throwing, so each test checks get() or the
  // pointers it uses.
  Library() : module_(LoadLibraryW(L"vantoenum.dll")) {}
  ~Library() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }
  template <typename F>
  F find(const char* name) const {
    // GetProcAddress compares names with case and returns null for a name that is not exported.
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

TEST(Exports, EveryFunctionIsFoundByItsPlainName) {
  Library lib;
  ASSERT_NE(lib.get(), nullptr);
  // The pointer type is a placeholder: the functions are only looked up here, not called, so their
  // real signatures do not matter.
  for (const char* name : {"openInstallationInfo", "getNumberOfInstallations", "getInstallationProperty",
                           "closeInstallationInfo", "openProjectInfo", "getProjectInfoProperty", "closeProjectInfo",
                           "getVantoToStart", "registerCOM", "registerTypeLib"})
    EXPECT_NE(lib.find<void (*)()>(name), nullptr) << name;
}

TEST(Exports, InstallationPropertiesThroughTheDll) {
  MachineSandbox sandbox;
  std::wstring a = sandbox.makeInstallation(L"A", {L"v12_0", Arch::x64});
  std::wstring b = sandbox.makeInstallation(L"B", {L"v3_13_ascii", Arch::x86});
  // The registration order fixes the indexes used below: the Quorvex key gives 0, the VANTO key 1
  // and the install-free copy 2.
  sandbox.registerKey(L"SOFTWARE\\Quorvex", KEY_WOW64_64KEY, L"VANTO Viewer 12.0 x64", a);
  sandbox.registerKey(L"SOFTWARE\\VANTO", KEY_WOW64_64KEY, L"VANTO 3.13", b);
  std::wstring c = sandbox.makeInstallFree(CSIDL_LOCAL_APPDATA, L"copy", {L"v4_96_4_6", Arch::x64});

  Library lib;
  auto open = lib.find<decltype(&openInstallationInfo)>("openInstallationInfo");
  auto count = lib.find<decltype(&getNumberOfInstallations)>("getNumberOfInstallations");
  auto get = lib.find<decltype(&getInstallationProperty)>("getInstallationProperty");
  auto close = lib.find<decltype(&closeInstallationInfo)>("closeInstallationInfo");

  InstallationInfo* first = open();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(count(first), 3);
  // Each column is one installation index. The x86 library of B sits under the 64-bit registry
  // view and still reports x86.
  struct Expected {
    const wchar_t* name;
    const wchar_t* values[3];
  } table[] = {
      {L"Major", {L"12", L"3", L"4"}},
      {L"Minor", {L"0", L"13", L"96"}},
      {L"Release", {L"3", L"2", L"4"}},
      {L"Revision", {L"4", L"1", L"6"}},
      {L"Flavor", {L"Unicode", L"ASCII", L"Unicode"}},
      {L"Platform", {L"x64", L"x86", L"x64"}},
      {L"IsViewer", {L"Yes", L"No", L"No"}},
      {L"IsInstallFree", {L"No", L"No", L"Yes"}},
      {L"Path", {a.c_str(), b.c_str(), c.c_str()}},
  };
  for (const Expected& e : table)
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(get(first, i, e.name), e.values[i]) << i;
  // An index just past the end, a negative index, a name in the wrong case and an unknown name all
  // give an empty string, not null.
  EXPECT_STREQ(get(first, 3, L"Major"), L"");
  EXPECT_STREQ(get(first, -1, L"Major"), L"");
  EXPECT_STREQ(get(first, 0, L"major"), L"");
  EXPECT_STREQ(get(first, 0, L"Unknown"), L"");

  // A second snapshot is independent: closing it leaves the first one's strings valid.
  InstallationInfo* second = open();
  // This pointer belongs to the first snapshot and is kept across the clearing of the machine and
  // the closing of the other two.
  const wchar_t* path = get(first, 0, L"Path");
  MachineSandbox::clearMachine();
  InstallationInfo* third = open();
  // An empty machine still gives a snapshot that can be queried and closed.
  EXPECT_EQ(count(third), 0);
  EXPECT_STREQ(get(third, 0, L"Path"), L"");
  close(second);
  close(third);
  EXPECT_STREQ(path, a.c_str());
  EXPECT_EQ(count(first), 3);
  close(first);
  // Closing null has to return without effect.
  close(nullptr);
}

}  // namespace
