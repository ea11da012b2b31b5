// Discovery on the real registry and file system of the test's Wine prefix.
#include "discovery/installation_discovery.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>

#include "machine_sandbox.h"

namespace vanto::discovery {
namespace {

using sandbox::Arch;
using sandbox::MachineSandbox;

const wchar_t kQuorvex[] = L"SOFTWARE\\Quorvex";
const wchar_t kVanto[] = L"SOFTWARE\\VANTO";

std::u16string u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::u16string> paths(const std::vector<InstallationRecord>& records) {
  std::vector<std::u16string> out;
  for (const auto& r : records) out.push_back(r.path);
  return out;
}

TEST(InstallationDiscovery, KeyNamesDecideOnlyWhetherAndViewer) {
  MachineSandbox sandbox;
  std::wstring x64 = sandbox.makeInstallation(L"V43", {L"v4_96_4_6", Arch::x64});
  struct Case {
    const wchar_t* keyName;
    bool listed;
    bool isViewer;
  } cases[] = {
      {L"VANTO 4.3 Unicode x64", true, false}, {L"VANTO 4.3 x64", true, false},
      {L"VANTO 4.3 Unicode", true, false},     {L"VANTO 4.3", true, false},
      {L"VANTO 4.3 x86", true, false},         {L"VANTO Viewer 4.3 Unicode x64", true, true},
      {L"VANTO Viewer 4.3 x64", true, true},   {L"VANTO Viewer 4.3 Unicode", true, true},
      {L"VANTO Viewer 4.3", true, true},       {L"VANTO Viewer 4.3 x86", true, true},
      {L"VANTO 04.3", false, false},           {L"VANTO 4.3  x64", false, false},
      {L"vanto 4.3", false, false},            {L"Something else", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyName, c.keyName + wcslen(c.keyName)));
    MachineSandbox::clearMachine();
    sandbox.registerKey(kQuorvex, KEY_WOW64_64KEY, c.keyName, x64 + L"\\");
    std::vector<InstallationRecord> found = discoverInstallations();
    ASSERT_EQ(found.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    const InstallationRecord& r = found[0];
    EXPECT_EQ(r.path, u16(x64));  // one trailing backslash removed
    EXPECT_EQ(r.isViewer, c.isViewer);
    EXPECT_FALSE(r.isInstallFree);
    // The folder, not the key name, gives release, flavour and platform.
    EXPECT_EQ(r.major, 4);
    EXPECT_EQ(r.minor, 96);
    EXPECT_EQ(r.release, 4);
    EXPECT_EQ(r.revision, 6);
    EXPECT_TRUE(r.isUnicode);
    EXPECT_TRUE(r.isX64);
  }
}

TEST(InstallationDiscovery, FolderValueMustBeAShortEnoughString) {
  MachineSandbox sandbox;
  std::wstring folder = sandbox.makeInstallation(L"good", {L"v4_96_4_6", Arch::x64});
  sandbox.registerKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.1", folder, REG_EXPAND_SZ);
  sandbox.registerEmptyKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.2");
  std::wstring tooLong = folder + L"\\" + std::wstring(300, L'a');
  sandbox.registerKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.3", tooLong);
  DWORD number = 7;
  sandbox.registerKeyRaw(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.4", &number, sizeof number, REG_DWORD);
  sandbox.registerKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.5", sandbox.root() + L"\\missing");
  sandbox.registerKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.6 x64", folder);  // the one that counts
  // Two trailing backslashes: only one is removed, and the analysis still finds the library.
  sandbox.registerKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.7 x64", folder + L"\\\\");
  // A subkey name of 255 characters (the longest there can be) does not fit the name buffer with its terminator:
  // that index is skipped and enumeration goes on (the name sorts first).
  sandbox.registerKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.0" + std::wstring(246, L'0'), folder);
  std::vector<InstallationRecord> found = discoverInstallations();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, u16(folder));
  EXPECT_EQ(found[1].path, u16(folder + L"\\"));
}

TEST(InstallationDiscovery, RootsViewsThenInstallFreeCopiesInOrder) {
  MachineSandbox sandbox;
  std::wstring a = sandbox.makeInstallation(L"A", {L"v4_5", Arch::x64});
  std::wstring b = sandbox.makeInstallation(L"B", {L"v4_7", Arch::x86});
  std::wstring c = sandbox.makeInstallation(L"C", {L"v3_14", Arch::x86});
  std::wstring d = sandbox.makeInstallation(L"D", {L"v12_0", Arch::x64});
  sandbox.registerKey(kVanto, KEY_WOW64_32KEY, L"VANTO 3.14", c);
  sandbox.registerKey(kVanto, KEY_WOW64_64KEY, L"VANTO 12.0 x64", d);
  sandbox.registerKey(kQuorvex, KEY_WOW64_32KEY, L"VANTO 4.7", b);
  sandbox.registerKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.5 x64", a);
  sandbox.registerKey(kQuorvex, KEY_WOW64_32KEY, L"VANTO Viewer 4.5", a);  // the same folder again
  std::wstring local = sandbox.makeInstallFree(CSIDL_LOCAL_APPDATA, L"copy1", {L"v4_7", Arch::x64});
  std::wstring programs = sandbox.makeInstallFree(CSIDL_PROGRAM_FILES, L"copy2", {L"v4_5", Arch::x64});
  std::wstring programs86 = sandbox.makeInstallFree(CSIDL_PROGRAM_FILESX86, L"copy3", {L"v4_5", Arch::x86});
  sandbox.makeInstallFree(CSIDL_LOCAL_APPDATA, L"no engine", {L""});
  sandbox.makeInstallFreeFile(CSIDL_LOCAL_APPDATA, L"readme.txt");

  std::vector<InstallationRecord> found = discoverInstallations();
  // A 32-bit program (and a 32-bit system) sees one folder for both program files folders: its copies are then
  // listed twice, once for each.
  bool sameProgramFiles = MachineSandbox::shellFolder(CSIDL_PROGRAM_FILES) ==
                          MachineSandbox::shellFolder(CSIDL_PROGRAM_FILESX86);
  std::vector<std::vector<std::u16string>> installFree = {{u16(local)}};
  if (sameProgramFiles) {
    std::vector<std::u16string> both = {u16(programs), u16(programs86)};
    std::sort(both.begin(), both.end());
    installFree.push_back(both);
    installFree.push_back(both);
  } else {
    installFree.push_back({u16(programs)});
    installFree.push_back({u16(programs86)});
  }
  size_t installFreeCount = 0;
  for (const auto& group : installFree) installFreeCount += group.size();
  ASSERT_EQ(found.size(), 5 + installFreeCount);
  std::vector<std::u16string> got = paths(found);
  // Registry records: Quorvex 64-bit, Quorvex 32-bit (in the registry's own order), VANTO 64-bit, VANTO 32-bit.
  EXPECT_EQ(got[0], u16(a));
  std::vector<std::u16string> quorvex32 = {got[1], got[2]};
  std::sort(quorvex32.begin(), quorvex32.end());
  EXPECT_EQ(quorvex32, (std::vector<std::u16string>{u16(a), u16(b)}));
  EXPECT_EQ(got[3], u16(d));
  EXPECT_EQ(got[4], u16(c));
  EXPECT_EQ(found[1].isViewer + found[2].isViewer, 1);
  // Install-free copies: the three shell folders in order; within one folder the file system's order.
  size_t at = 5;
  for (const auto& group : installFree) {
    std::vector<std::u16string> seen(got.begin() + at, got.begin() + at + group.size());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, group);
    at += group.size();
  }
  for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(found[i].isInstallFree);
  for (size_t i = 5; i < found.size(); ++i) {
    EXPECT_TRUE(found[i].isInstallFree);
    EXPECT_FALSE(found[i].isViewer);
  }
  EXPECT_EQ(found[3].major, 12);
  EXPECT_FALSE(found[4].isX64);
}

TEST(InstallationDiscovery, EmptyMachineFindsNothing) {
  MachineSandbox sandbox;
  EXPECT_TRUE(discoverInstallations().empty());
}

}  // namespace
}  // namespace vanto::discovery
