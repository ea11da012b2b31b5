// getVantoToStart end to end: vantoenum.dll loaded by name, installations registered in the test's Wine prefix,
// real project files. The program does not link the DLL, so that unloading it really frees the result string.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "machine_sandbox.h"
#include "vantoenum.h"

namespace {

using vanto::sandbox::Arch;
using vanto::sandbox::MachineSandbox;
using vanto::sandbox::writeFile;

const wchar_t kQuorvex[] = L"SOFTWARE\\Quorvex";
const wchar_t kVanto[] = L"SOFTWARE\\VANTO";

// Owns one load of the DLL: the destructor unloads it, so a test controls the life of the DLL's
// state by the scope of this object. Check loaded() before calling start(), because start_ stays
// null when the DLL or the export is not found.
class Library {
 public:
  Library() : module_(LoadLibraryW(L"vantoenum.dll")) {
    if (module_)
      start_ = reinterpret_cast<decltype(&getVantoToStart)>(
          reinterpret_cast<void*>(GetProcAddress(module_, "getVantoToStart")));
  }
  ~Library() {
    if (module_) FreeLibrary(module_);
  }
  bool loaded() const { return module_ != nullptr && start_ != nullptr; }
  // Copies the answer at once, so it stays valid after later calls or the unload; startRaw() hands
  // out the DLL's own pointer and also lets a test pass null.
  std::wstring start(const std::wstring& path) const { return start_(path.c_str()); }
  const wchar_t* startRaw(const wchar_t* path) const { return start_(path); }

 private:
  HMODULE module_;
  decltype(&getVantoToStart) start_ = nullptr;
};

// Project files of every kind the readers know.
struct Projects {
  // Writes the files into a folder that must already exist. The path in missing is deliberately
  // not written, and Notes.txt holds a good version entry under a name that is not a project's.
  explicit Projects(const std::wstring& folder)
      : unicode45x64(folder + L"\\Mod\u00e8le 4.5.vanto"),
        unicode46(folder + L"\\Plan 4.6.VANTO"),
        noEntry(folder + L"\\NoEntry.vanto"),
        packed(folder + L"\\Old.vantopack"),
        unrecognised(folder + L"\\Notes.txt"),
        missing(folder + L"\\Missing.vanto") {
    writeFile(unicode45x64, "[Project]\r\nVANTO_Version = \"4.5.1.0 x64\"\r\n");
    writeFile(unicode46, "VANTO_Version=\"4.6\"\n");
    writeFile(noEntry, "[Project]\n");
    writeFile(packed, "");
    writeFile(unrecognised, "VANTO_Version=\"4.5\"\n");
  }
  std::wstring unicode45x64, unicode46, noEntry, packed, unrecognised, missing;
};

// Runs the selection against changing sets of registry keys. The folders are made once; a step
// decides which of them count as installed by registering keys for them, so a folder without a key
// must not be chosen.
TEST(StartExport, ChoosesAmongRegisteredInstallations) {
  MachineSandbox sandbox;
  Projects projects(sandbox.root());
  std::wstring a45x86 = sandbox.makeInstallation(L"A 4.5 x86", {L"v4_5", Arch::x86});
  std::wstring b45x64 = sandbox.makeInstallation(L"B 4.5 x64", {L"v4_5", Arch::x64});
  std::wstring viewer45 = sandbox.makeInstallation(L"Viewer 4.5", {L"v4_5", Arch::x64});
  std::wstring full47 = sandbox.makeInstallation(L"Full 4.7 \u00e9t\u00e9", {L"v4_7", Arch::x64});
  std::wstring ascii313 = sandbox.makeInstallation(L"ASCII 3.13", {L"v3_13_ascii", Arch::x86});
  std::wstring ascii38 = sandbox.makeInstallation(L"ASCII 3.8", {L"v3_8_ascii", Arch::x86});

  // One load serves all the steps, so they also show that the registry is read afresh for a call
  // and no earlier list of installations is reused.
  Library lib;
  ASSERT_TRUE(lib.loaded());
  struct Step {
    const char* what;
    std::vector<std::pair<std::wstring, std::wstring>> keys;  // key name, folder (64-bit view of Quorvex)
    std::wstring project;
    std::wstring expected;
  } steps[] = {
      {"matching platform wins the exact pass", {{L"VANTO 4.5", a45x86}, {L"VANTO 4.5 x64", b45x64}},
       projects.unicode45x64, b45x64},
      {"an exact viewer beats a newer full installation",
       {{L"VANTO Viewer 4.5 x64", viewer45}, {L"VANTO 4.7 Unicode x64", full47}}, projects.unicode45x64, viewer45},
      {"newer pass: the newest", {{L"VANTO 4.5", a45x86}, {L"VANTO 4.7 Unicode x64", full47}}, projects.unicode46,
       full47},
      {"packed project: exact 3.8 ASCII", {{L"VANTO 3.13", ascii313}, {L"VANTO 3.8", ascii38}}, projects.packed,
       ascii38},
      {"no version entry: 4.0 ASCII, found by the flavour fallback",
       {{L"VANTO 3.13", ascii313}, {L"VANTO 4.5", a45x86}, {L"VANTO 4.7 Unicode x64", full47}}, projects.noEntry,
       full47},
      {"every installation older: nothing fits", {{L"VANTO 4.5", a45x86}, {L"VANTO 3.13", ascii313}},
       projects.unicode46, L""},
      {"no installation at all", {}, projects.packed, L""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Removes the keys of the step before; otherwise a leftover 4.7 could win where nothing should
    // fit.
    MachineSandbox::clearMachine();
    for (const auto& [key, folder] : s.keys) MachineSandbox::registerKey(kQuorvex, KEY_WOW64_64KEY, key, folder);
    // For example, the 4.6 project has no exact match among 4.5 and 4.7, so 4.7 is expected; with
    // just 4.5 and 3.13 registered, the answer is empty.
    EXPECT_EQ(lib.start(s.project), s.expected);
  }

  // Installation-free copies and the other root and view take part like registered ones.
  MachineSandbox::clearMachine();
  // The trailing backslash gives the registered folder another spelling than in the steps above.
  MachineSandbox::registerKey(kVanto, KEY_WOW64_32KEY, L"VANTO 4.5", a45x86 + L"\\");
  std::wstring copy = MachineSandbox::makeInstallFree(CSIDL_LOCAL_APPDATA, L"Copy 4.5 x64", {L"v4_5", Arch::x64});
  // Both candidates are 4.5, but the project asks for x64, so the unregistered x64 copy must beat
  // the registered x86 installation.
  EXPECT_EQ(lib.start(projects.unicode45x64), copy);
}

// The DLL keeps its last answer between calls. Input that is not a recognised project must leave
// it alone, while a selection that ran to its end replaces it, even with nothing.
TEST(StartExport, UnrecognisedProjectsLeaveThePreviousAnswer) {
  MachineSandbox sandbox;
  Projects projects(sandbox.root());
  std::wstring full47 = sandbox.makeInstallation(L"Full 4.7", {L"v4_7", Arch::x64});
  MachineSandbox::registerKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.7 Unicode x64", full47);
  // Has a project's ending but is a folder, so the name alone must not be enough.
  std::wstring folderProject = sandbox.root() + L"\\Tree.vanto";
  CreateDirectoryW(folderProject.c_str(), nullptr);

  // The second pass begins with 4.7 registered and an answer left by the first, so the empty
  // results at its start can come only from the unload having reset the DLL's state.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load == 0 ? "first load" : "after unloading");
    // Unloading freed the result string: the next load starts with an empty one again.
    Library lib;
    ASSERT_TRUE(lib.loaded());
    EXPECT_EQ(lib.start(projects.unrecognised), L"");
    EXPECT_EQ(lib.start(projects.missing), L"");
    // Sets the answer that the rejected paths below must leave standing.
    EXPECT_EQ(lib.start(projects.unicode46), full47);
    for (const std::wstring& bad : {projects.unrecognised, projects.missing, folderProject})
      EXPECT_EQ(lib.start(bad), full47);
    // A null path counts as unrecognised too: the previous answer comes back, not a null pointer.
    EXPECT_STREQ(lib.startRaw(nullptr), full47.c_str());
    // A completed selection that finds nothing replaces the answer with the empty string, which then stands.
    MachineSandbox::clearMachine();
    EXPECT_EQ(lib.start(projects.unicode46), L"");
    EXPECT_EQ(lib.start(projects.unrecognised), L"");
    // Leave an answer behind for the unload to free.
    MachineSandbox::registerKey(kQuorvex, KEY_WOW64_64KEY, L"VANTO 4.7 Unicode x64", full47);
    // The key registered above also serves the next pass, whose first successful selection needs
    // it.
    EXPECT_EQ(lib.start(projects.unicode46), full47);
  }
}

TEST(StartExport, EveryExportIsFoundByItsPlainName) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  // Takes no reference of its own; the module stays loaded because lib is still in scope.
  HMODULE module = GetModuleHandleW(L"vantoenum.dll");
  // GetProcAddress matches the exact spelling, so a name exported with calling-convention
  // decoration would come back null here.
  for (const char* name : {"openProjectInfo", "getProjectInfoProperty", "closeProjectInfo", "getVantoToStart"})
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(module, name)), nullptr) << name;
}

}  // namespace
