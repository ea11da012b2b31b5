// vantoinfo on a machine with installations (the test's Wine prefix): list, and start agreeing with
// getVantoToStart of vantoenum.dll. Discovery order: each registry root and view lists its keys by name.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "machine_sandbox.h"
#include "platform/text.h"
#include "tool_process.h"
#include "vantoenum.h"

namespace vanto::testing {
namespace {

using sandbox::Arch;
using sandbox::MachineSandbox;

// Copies code unit by code unit, which loses nothing because wchar_t is 16 bits wide on Windows;
// surrogate pairs pass through unchanged.
std::string utf8(const std::wstring& s) { return platform::toUtf8(std::u16string(s.begin(), s.end())); }

// Doubles backslashes and leaves other characters alone, which is enough for the paths compared
// here: C:\A becomes C:\\A, and non-ASCII letters are expected in the JSON as plain UTF-8.
std::string jsonEscaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Keeps the DLL loaded in the test process while the object lives, so that its answer can be
// compared with that of the tool, which runs as a process of its own.
class StartLibrary {
 public:
  StartLibrary() : module_(LoadLibraryW(L"vantoenum.dll")) {}
  ~StartLibrary() {
    if (module_) FreeLibrary(module_);
  }
  // The function type comes from the declaration in vantoenum.h, so the call follows that
  // signature. A missing export gives a text that equals no folder, and the comparison fails with
  // a readable reason.
  std::string start(const std::wstring& project) const {
    auto f = reinterpret_cast<decltype(&getVantoToStart)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "getVantoToStart")));
    return f ? utf8(f(project.c_str())) : "(no getVantoToStart)";
  }

 private:
  HMODULE module_;
};

// Builds five installations afresh for each test: four registered under two roots and two registry
// views, and one that has no registry key.
class VantoInfoMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    x86_45 = sandbox.makeInstallation(L"Vanto 4.5 x86", {L"v4_5", Arch::x86});
    x64_45 = sandbox.makeInstallation(L"Vanto 4.5 x64", {L"v4_5", Arch::x64});
    viewer47 = sandbox.makeInstallation(L"Viewer 4.7", {L"v4_7", Arch::x64});
    ascii313 = sandbox.makeInstallation(L"Vanto 3.13", {L"v3_13_ascii", Arch::x86});
    MachineSandbox::registerKey(L"SOFTWARE\\Quorvex", KEY_WOW64_64KEY, L"VANTO 4.5", x86_45);
    MachineSandbox::registerKey(L"SOFTWARE\\Quorvex", KEY_WOW64_64KEY, L"VANTO 4.5 x64", x64_45);
    // Registered before 3.13 but discovered after it: the keys of one root are read by name, and
    // "VANTO 3.13" sorts before "VANTO Viewer 4.7".
    MachineSandbox::registerKey(L"SOFTWARE\\VANTO", KEY_WOW64_32KEY, L"VANTO Viewer 4.7", viewer47);
    MachineSandbox::registerKey(L"SOFTWARE\\VANTO", KEY_WOW64_32KEY, L"VANTO 3.13", ascii313);
    copy12 = MachineSandbox::makeInstallFree(CSIDL_LOCAL_APPDATA, L"Vanto 12.0 \u2013 M\u00fcller",
                                             {L"v12_0", Arch::x64});
  }

  std::wstring project(const std::wstring& name, const std::string& content) {
    std::wstring path = sandbox.root() + L"\\" + name;
    sandbox::writeFile(path, content);
    return path;
  }

  MachineSandbox sandbox;
  std::wstring x86_45, x64_45, viewer47, ascii313, copy12;
};

TEST_F(VantoInfoMachine, ListShowsEveryInstallation) {
  ToolRun table = runVantoInfo({"list"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.err, "");
  // The line break in the search text requires the path to be the last thing on its line.
  for (const std::wstring& folder : {x86_45, x64_45, viewer47, ascii313, copy12})
    EXPECT_NE(table.out.find(utf8(folder) + "\n"), std::string::npos) << table.out;

  ToolRun json = runVantoInfo({"list", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.substr(0, 2), "[\n");
  EXPECT_NE(json.out.find("{\"Major\": \"12\", \"Minor\": \"0\", \"Release\": \"3\", \"Revision\": \"4\", \"Flavor\": "
                          "\"Unicode\", \"Platform\": \"x64\", \"IsViewer\": \"No\", \"IsInstallFree\": \"Yes\", "
                          "\"Path\": \"" + jsonEscaped(utf8(copy12)) + "\"}"),
            std::string::npos)
      << json.out;
}

TEST_F(VantoInfoMachine, StartAgreesWithTheLibrary) {
  StartLibrary lib;
  // No 4.6 is installed, so Newer goes to a later one: the full 12.0, although the 4.7 viewer is
  // closer. The empty Old.vantopack is judged by its extension and gets the ASCII 3.13. NoEntry
  // counts as 4.0, for which 3.13 is too old.
  struct Case {
    std::wstring project;
    std::wstring expected;
  } cases[] = {
      {project(L"Exact \u00e9.vanto", "VANTO_Version=\"4.5.0.1 x64\"\n"), x64_45},
      {project(L"Exact x86.vanto", "VANTO_Version=\"4.5.0.1\"\n"), x86_45},
      {project(L"Newer.vanto", "VANTO_Version=\"4.6\"\n"), copy12},
      {project(L"Old.vantopack", ""), ascii313},
      {project(L"NoEntry.vanto", "[Project]\n"), copy12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.project));
    ToolRun run = runVantoInfo({"start", utf8(c.project)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, utf8(c.expected) + "\n");
    EXPECT_EQ(lib.start(c.project), utf8(c.expected));

    ToolRun explained = runVantoInfo({"start", "--explain", utf8(c.project)});
    EXPECT_EQ(explained.status, 0);
    EXPECT_EQ(firstLine(explained.out), utf8(c.expected));
    // Ties the verdict to the right candidate: the chosen line must follow directly on the line
    // that ends in the expected path.
    EXPECT_NE(explained.out.find(": " + utf8(c.expected) + "\n     chosen\n"), std::string::npos) << explained.out;
  }
}

TEST_F(VantoInfoMachine, StartExplainsTheChoice) {
  std::wstring file = project(L"Model.vanto", "VANTO_Version=\"4.5.2.7 x64\"\n");
  ToolRun run = runVantoInfo({"start", "--explain", utf8(file)});
  ASSERT_EQ(run.status, 0) << run.err;
  // Compares the whole text, so the order and wording of the candidates are fixed too. Candidate 0
  // is also a 4.5 and is discovered first, yet loses to candidate 1 on platform.
  std::string expected = utf8(x64_45) + "\n" + "Project " + utf8(file) +
                         " needs 4.5.2.7, Unicode, x64 (release and revision play no part in the choice).\n"
                         "Decided by the exact pass: an installation of 4.5, Unicode (full installations before "
                         "viewers, the project's platform first).\n"
                         "Candidates, in discovery order:\n"
                         "  0. 4.5.2.11 Unicode x86, full: " + utf8(x86_45) + "\n"
                         "     x86: one of the project's platform x64 comes first\n"
                         "  1. 4.5.2.11 Unicode x64, full: " + utf8(x64_45) + "\n"
                         "     chosen\n"
                         "  2. 3.13.2.1 ASCII x86, full: " + utf8(ascii313) + "\n"
                         "     older than 4.5: never chosen\n"
                         "  3. 4.7.0.3 Unicode x64, viewer: " + utf8(viewer47) + "\n"
                         "     newer than 4.5, but an installation of exactly 4.5 is there and comes first\n"
                         "  4. 12.0.3.4 Unicode x64, full, installation-free: " + utf8(copy12) + "\n"
                         "     newer than 4.5, but an installation of exactly 4.5 is there and comes first\n";
  EXPECT_EQ(run.out, expected);

  ToolRun json = runVantoInfo({"start", "--json", "--explain", utf8(file)});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"Path\": \"" + jsonEscaped(utf8(x64_45)) + "\", \"Pass\": \"exact\""), std::string::npos)
      << json.out;
}

TEST_F(VantoInfoMachine, NothingFits) {
  // The newest installation is 12.0, so 13.1 leaves no candidate. Standard output must stay empty,
  // the project's path goes into the message on standard error, and the library answers with an
  // empty string.
  std::wstring file = project(L"Future.vanto", "VANTO_Version=\"13.1\"\n");
  ToolRun run = runVantoInfo({"start", utf8(file)});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(utf8(file)), std::string::npos);
  StartLibrary lib;
  EXPECT_EQ(lib.start(file), "");

  // With --explain the reason goes to standard output, but the status stays 3.
  ToolRun explained = runVantoInfo({"start", "--explain", utf8(file)});
  EXPECT_EQ(explained.status, 3);
  EXPECT_NE(explained.out.find("No installation is 13.1 or newer: nothing fits.\n"), std::string::npos);
}

}  // namespace
}  // namespace vanto::testing
