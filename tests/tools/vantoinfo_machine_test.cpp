// vantoinfo on a machine with installations (the test's Wine prefix): list and its filters, and start (by project
// file and by version) agreeing with getVantoToStart of vantoenum.dll. Discovery order: each registry root and view lists its keys by name.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine_sandbox.h"
#include "platform/text.h"
#include "tool_process.h"
#include "vantoenum.h"

namespace vanto::testing {
namespace {

using sandbox::Arch;
using sandbox::MachineSandbox;

// Copies unit by unit, which keeps surrogate pairs whole because wchar_t on Windows is a 16-bit
// UTF-16 unit.
std::string utf8(const std::wstring& s) { return platform::toUtf8(std::u16string(s.begin(), s.end())); }

// Doubles backslashes and leaves the rest alone, so C:\a becomes C:\\a. That is enough for Windows
// paths, which can hold neither quotes nor control characters; letters beyond ASCII are expected
// as plain UTF-8 in the JSON.
std::string jsonEscaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// Without a line end, find returns npos and substr then returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Keeps vantoenum.dll loaded from construction to destruction, so a test can put several projects
// to the library within its own process and compare the answers with those of the vantoinfo
// process.
class StartLibrary {
 public:
  StartLibrary() : module_(LoadLibraryW(L"vantoenum.dll")) {}
  ~StartLibrary() {
    if (module_) FreeLibrary(module_);
  }
  std::string start(const std::wstring& project) const {
    // decltype takes the signature from vantoenum.h, so the call follows the header's declaration.
    // The step through void* avoids the compiler warning about casting between unrelated function
    // types.
    auto f = reinterpret_cast<decltype(&getVantoToStart)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "getVantoToStart")));
    // The answer is copied into a string of its own before returning. If the export is not found,
    // the text returned equals neither a folder nor the empty answer for "nothing fits", so the
    // comparison fails with a readable message.
    return f ? utf8(f(project.c_str())) : "(no getVantoToStart)";
  }

 private:
  HMODULE module_;
};

// Sets up five installations: four registered ones and an installation-free copy. GoogleTest makes
// a new fixture object for each test, so SetUp builds them anew every time.
class VantoInfoMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    x86_45 = sandbox.makeInstallation(L"Vanto 4.5 x86", {L"v4_5", Arch::x86});
    x64_45 = sandbox.makeInstallation(L"Vanto 4.5 x64", {L"v4_5", Arch::x64});
    viewer47 = sandbox.makeInstallation(L"Viewer 4.7", {L"v4_7", Arch::x64});
    ascii313 = sandbox.makeInstallation(L"Vanto 3.13", {L"v3_13_ascii", Arch::x86});
    MachineSandbox::registerKey(L"SOFTWARE\\Quorvex", KEY_WOW64_64KEY, L"VANTO 4.5", x86_45);
    MachineSandbox::registerKey(L"SOFTWARE\\Quorvex", KEY_WOW64_64KEY, L"VANTO 4.5 x64", x64_45);
    // The viewer is registered before 3.13, yet the tests expect 3.13 first: key names are listed
    // in order, and "VANTO 3.13" sorts before "VANTO Viewer 4.7". Renaming these keys changes the
    // expected candidate numbers and property lists below.
    MachineSandbox::registerKey(L"SOFTWARE\\VANTO", KEY_WOW64_32KEY, L"VANTO Viewer 4.7", viewer47);
    MachineSandbox::registerKey(L"SOFTWARE\\VANTO", KEY_WOW64_32KEY, L"VANTO 3.13", ascii313);
    // This one gets no registry key. The dash and the u with diaeresis in its name make each test
    // that expects this path also check that it comes through as UTF-8.
    copy12 = MachineSandbox::makeInstallFree(CSIDL_LOCAL_APPDATA, L"Vanto 12.0 \u2013 M\u00fcller",
                                             {L"v12_0", Arch::x64});
  }

  // Writes a project file into the sandbox root and returns its full path, which serves both the
  // command line and the library call.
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
  // The line end after the folder pins the end of the path, so a longer path that merely begins
  // the same way does not match.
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
    // The library must name the same folder as the process; both are held against the expected
    // value, so a mistake they share is caught too.
    EXPECT_EQ(lib.start(c.project), utf8(c.expected));

    ToolRun explained = runVantoInfo({"start", "--explain", utf8(c.project)});
    EXPECT_EQ(explained.status, 0);
    EXPECT_EQ(firstLine(explained.out), utf8(c.expected));
    // The pattern spans two lines, which ties the word "chosen" to the candidate directly above
    // it.
    EXPECT_NE(explained.out.find(": " + utf8(c.expected) + "\n     chosen\n"), std::string::npos) << explained.out;
  }
}

TEST_F(VantoInfoMachine, StartExplainsTheChoice) {
  std::wstring file = project(L"Model.vanto", "VANTO_Version=\"4.5.2.7 x64\"\n");
  ToolRun run = runVantoInfo({"start", "--explain", utf8(file)});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first line is the bare answer, as without --explain, so a script can still read just that
  // line. Candidates are numbered from 0 and each has its reason below: number 0 matches 4.5 but
  // loses on platform, while 3 and 4 lose because an exact 4.5 exists.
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

  // With both options the JSON also names the pass that decided, here the exact one.
  ToolRun json = runVantoInfo({"start", "--json", "--explain", utf8(file)});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"Path\": \"" + jsonEscaped(utf8(x64_45)) + "\", \"Pass\": \"exact\""), std::string::npos)
      << json.out;
}

TEST_F(VantoInfoMachine, NothingFits) {
  // 13.1 lies above 12.0, the highest version on this machine, so neither an exact nor a newer
  // installation exists.
  std::wstring file = project(L"Future.vanto", "VANTO_Version=\"13.1\"\n");
  ToolRun run = runVantoInfo({"start", utf8(file)});
  EXPECT_EQ(run.status, 3);
  // Standard output stays empty, so a caller that captures it gets no false path; the message
  // naming the project goes to standard error.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(utf8(file)), std::string::npos);
  StartLibrary lib;
  EXPECT_EQ(lib.start(file), "");

  // With --explain the reasons go to standard output although the status is still 3.
  ToolRun explained = runVantoInfo({"start", "--explain", utf8(file)});
  EXPECT_EQ(explained.status, 3);
  EXPECT_NE(explained.out.find("No installation is 13.1 or newer: nothing fits.\n"), std::string::npos);
}

}  // namespace
}  // namespace vanto::testing

namespace vanto::testing {
namespace {

// A line end closes a line rather than opening another: "a\nb\n" gives a and b, with no empty
// third entry, while empty lines in the middle are kept. For a last line without a line end,
// substr cuts the overlong count to what is left.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Works on its own copy, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> concatenated(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The machine above and a second installation-free copy, of the other platform: several releases, both
// platforms, a viewer, registered and installation-free ones. The two copies lie in one folder, whose listing
// order the tests do not rely on.
class VantoInfoFilters : public VantoInfoMachine {
 protected:
  void SetUp() override {
    // The base fixture has to run first: it fills in the five paths that the tests use beside this
    // sixth one.
    VantoInfoMachine::SetUp();
    copy47 = MachineSandbox::makeInstallFree(CSIDL_LOCAL_APPDATA, L"Vanto 4.7 x86", {L"v4_7", Arch::x86});
  }
  std::wstring copy47;
};

TEST_F(VantoInfoFilters, EachFilterAloneAndCombined) {
  const std::string a = utf8(x86_45), b = utf8(x64_45), c = utf8(ascii313), d = utf8(viewer47), e = utf8(copy12),
                    f = utf8(copy47);
  const std::vector<std::string> all = {a, b, c, d, e, f};
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> expected;  // in any order
  } cases[] = {
      {{}, all},
      {{"--version", "4.5"}, {a, b, d, e, f}},
      {{"--version", "[4.5,5.0)"}, {a, b, d, f}},
      {{"--version", "[4.5.2.11]"}, {a, b}},
      {{"--version", "[4.5]"}, {}},
      {{"--version", "(,4.5)"}, {c}},
      {{"--version", "(4.7.0.3,)"}, {e}},
      {{"--platform", "x86"}, {a, c, f}},
      {{"--platform", "X64"}, {b, d, e}},
      {{"--flavor", "ascii"}, {c}},
      {{"--flavor", "Unicode"}, {a, b, d, e, f}},
      {{"--viewer"}, {d}},
      {{"--full"}, {a, b, c, e, f}},
      {{"--installation-free"}, {e, f}},
      {{"--registered"}, {a, b, c, d}},
      {{"--latest"}, {e}},
      {{"--registered", "--latest"}, {d}},
      {{"--version", "[4.5,4.6)", "--latest"}, {a}},  // the first found of two equal versions
      {{"--platform", "x86", "--installation-free"}, {f}},
      {{"--full", "--platform", "x64", "--version", "[4,5)"}, {b}},
      {{"--flavor", "Unicode", "--platform", "x86", "--full", "--latest", "--version", "[4,5)"}, {f}},
      {{"--flavor", "ascii", "--platform", "x64"}, {}},
      {{"--version", "13"}, {}},
  };
  for (const Case& k : cases) {
    std::string shown;
    for (const std::string& o : k.options) shown += " " + o;
    SCOPED_TRACE("list" + shown);
    // An empty list is reported by status 3, the same as a start for which nothing fits.
    const int status = k.expected.empty() ? 3 : 0;

    ToolRun property = runVantoInfo(concatenated({"list"}, concatenated(k.options, {"--property", "Path"})));
    EXPECT_EQ(property.status, status) << property.err;
    EXPECT_EQ(property.err, "");
    // Both sides are sorted because the order of the two copies is not fixed; comparing whole
    // lists still catches missing, extra and repeated paths.
    EXPECT_EQ(sorted(lines(property.out)), sorted(k.expected));

    ToolRun table = runVantoInfo(concatenated({"list"}, k.options));
    EXPECT_EQ(table.status, status);
    for (const std::string& folder : all) {
      const bool listed = std::find(k.expected.begin(), k.expected.end(), folder) != k.expected.end();
      // Checks both directions: a folder that passes the filters must appear, and one that does
      // not must be absent.
      EXPECT_EQ(table.out.find(folder + "\n") != std::string::npos, listed) << folder << "\n" << table.out;
    }
    if (k.expected.empty())
      EXPECT_EQ(table.out, "None of the 6 installations found passes the filters.\n");
    else
      EXPECT_EQ(table.out.rfind("Major  ", 0), 0u) << table.out;

    ToolRun json = runVantoInfo(concatenated({"list", "--json"}, k.options));
    EXPECT_EQ(json.status, status);
    // Each installation is one flat object, so counting opening braces counts installations. The
    // cast gives both sides of the comparison a signed type.
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '{'), static_cast<long>(k.expected.size())) << json.out;
    for (const std::string& folder : k.expected)
      EXPECT_NE(json.out.find("\"Path\": \"" + jsonEscaped(folder) + "\"}"), std::string::npos) << json.out;
  }
}

TEST_F(VantoInfoFilters, OnePropertyAsScriptsTakeIt) {
  // Registered ones come in a known order: each root and view lists its keys by name.
  ToolRun paths = runVantoInfo({"list", "--registered", "--property", "Path"});
  EXPECT_EQ(paths.out, utf8(x86_45) + "\n" + utf8(x64_45) + "\n" + utf8(ascii313) + "\n" + utf8(viewer47) + "\n");
  // Property names are matched without regard to case, and --json turns the lines into one array.
  // The row with --latest before --registered shows that option order does not matter: the answer
  // is No, from the registered viewer, whereas 12.0 would give Yes.
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"list", "--registered", "--property", "platform"}, "x86\nx64\nx86\nx64\n"},
      {{"list", "--registered", "--property", "ISVIEWER", "--json"}, "[\"No\", \"No\", \"No\", \"Yes\"]\n"},
      {{"list", "--json", "--property", "Release", "--version", "[4.5.2.11]"}, "[\"2\", \"2\"]\n"},
      {{"list", "--latest", "--property", "Major"}, "12\n"},
      {{"list", "--viewer", "--property", "Path", "--json"}, "[\"" + jsonEscaped(utf8(viewer47)) + "\"]\n"},
      {{"list", "--latest", "--property", "IsInstallFree", "--registered"}, "No\n"},
      {{"list", "--version", "13", "--property", "Path", "--json"}, "[]\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = runVantoInfo(c.arguments);
    EXPECT_EQ(run.out, c.out) << c.arguments.back();
    EXPECT_EQ(run.status, c.out == "[]\n" ? 3 : 0);
  }
}

// start --version answers as start FILE does for a project file that needs the same release, flavour and
// platform, and as getVantoToStart does for that file.
TEST_F(VantoInfoFilters, StartByVersionAgreesWithStartByFile) {
  StartLibrary lib;
  struct Case {
    std::wstring project;
    std::vector<std::string> version;
    std::wstring expected;
  } cases[] = {
      {project(L"Exact.vanto", "VANTO_Version=\"4.5.0.1 x64\"\n"), {"--version", "4.5"}, x64_45},
      {project(L"Exact x86.vanto", "VANTO_Version=\"4.5.0.1\"\n"), {"--platform", "x86", "--version", "4.5"}, x86_45},
      {project(L"Newer.vanto", "VANTO_Version=\"4.6\"\n"), {"--version", "4.6", "--platform", "X86"}, copy12},
      {project(L"Full before viewer.vanto", "VANTO_Version=\"4.7.1.1 x64\"\n"), {"--version", "4.7.1.1"}, copy47},
      {project(L"Old.vantopack", ""), {"--version", "3.8", "--flavor", "ascii", "--platform", "x86"}, ascii313},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.project));
    const std::string expected = utf8(c.expected);
    ToolRun byFile = runVantoInfo({"start", utf8(c.project)});
    ToolRun byVersion = runVantoInfo(concatenated({"start"}, c.version));
    EXPECT_EQ(byFile.status, 0);
    EXPECT_EQ(byVersion.status, 0) << byVersion.err;
    EXPECT_EQ(byFile.out, expected + "\n");
    EXPECT_EQ(byVersion.out, expected + "\n");
    EXPECT_EQ(lib.start(c.project), expected);

    ToolRun explained = runVantoInfo(concatenated({"start", "--explain"}, c.version));
    EXPECT_EQ(firstLine(explained.out), expected);
    EXPECT_NE(explained.out.find("\nA project needs "), std::string::npos) << explained.out;
    EXPECT_NE(explained.out.find(": " + expected + "\n     chosen\n"), std::string::npos) << explained.out;
    ToolRun json = runVantoInfo(concatenated({"start", "--json"}, c.version));
    // rfind with position 0 can match only at the very start, so this tests a prefix. File is null
    // because no project file was given.
    EXPECT_EQ(json.out.rfind("{\"File\": null, \"Project\": {\"Major\": ", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"Path\": \"" + jsonEscaped(expected) + "\"}\n"), std::string::npos) << json.out;
  }

  // The JSON repeats the parts of the version that were given: Release is there and Revision is
  // missing, while the default flavor is filled in.
  ToolRun json = runVantoInfo({"start", "--json", "--version", "4.5.2", "--platform", "x86"});
  EXPECT_EQ(json.out, "{\"File\": null, \"Project\": {\"Major\": \"4\", \"Minor\": \"5\", \"Release\": \"2\", "
                      "\"Flavor\": \"Unicode\", \"Platform\": \"x86\"}, \"Path\": \"" + jsonEscaped(utf8(x86_45)) +
                      "\"}\n");

  ToolRun none = runVantoInfo({"start", "--version", "13.1", "--flavor", "ASCII"});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, "");
  // The message shows the default x64, but the suggested command repeats only the options that
  // were typed.
  EXPECT_EQ(none.err, "vantoinfo: no installed release fits 13.1 ASCII x64 (vantoinfo start --explain --version 13.1 "
                      "--flavor ASCII shows why each one lost)\n");
  ToolRun explainedNone = runVantoInfo({"start", "--explain", "--version", "13.1"});
  EXPECT_EQ(explainedNone.status, 3);
  // Only the opening is compared, so the test does not depend on the order of the two copies.
  EXPECT_EQ(explainedNone.out.rfind("A project needs 13.1, Unicode, x64 (release and revision play no part in the "
                                    "choice).\nNo installation is 13.1 or newer: nothing fits.\n", 0), 0u)
      << explainedNone.out;
  // The suggestion to use --explain is left out when it was already given.
  EXPECT_EQ(explainedNone.err, "vantoinfo: no installed release fits 13.1 Unicode x64\n");
}

}  // namespace
}  // namespace vanto::testing
