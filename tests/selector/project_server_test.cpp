// GetVantoProject as the add-in meets it: a sandbox machine of several installations, each with its own test
// project server (tests/fixtures/project_server), and a copy of the selector beside its own vantoenum.dll and
// registration tool, so that a test can swap the tool for the recording stand-in or take it away. Servers are
// real local servers started by Wine's COM runtime; the selector runs in the 32-bit cscript and in this program.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_sandbox.h"
#include "project_server_names.h"
#include "selector_test_support.h"

// After every system header: defines the GUIDs of the selector's library here rather than declaring them.
#include <initguid.h>

#include "VantoSelector_h.h"
#include "selector_client.h"

namespace vanto::selector::test {
namespace {

using sandbox::Arch;
using sandbox::MachineSandbox;

const std::wstring kEFail = L"-2147467259";

enum class Tool { Enlister, Recording, None };

std::wstring serverOf(const std::wstring& installation) { return installation + L"\\Bin\\VantoCOM.exe"; }

void copyOrFail(const std::wstring& from, const std::wstring& to) {
  ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << narrow(from) << " -> " << narrow(to);
}

// Processes whose image is the given file.
int processesOf(const std::wstring& image) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, path, &size) && lstrcmpiW(path, image.c_str()) == 0) ++count;
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return count;
}

// Servers end a moment after their object is released.
int waitForProcessesOf(const std::wstring& image, int expected) {
  int count = processesOf(image);
  for (int i = 0; i < 150 && count != expected; ++i) {
    Sleep(100);
    count = processesOf(image);
  }
  return count;
}

std::vector<std::wstring> recordedLines(const std::wstring& toolPath) {
  std::vector<std::wstring> lines;
  HANDLE file = CreateFileW((toolPath + L".log").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  std::wstring text(GetFileSize(file, nullptr) / sizeof(wchar_t), L'\0');
  DWORD got = 0;
  ReadFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &got, nullptr);
  CloseHandle(file);
  for (std::size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::wstring nameOf(IProject* project) {
  Bstr name;
  if (FAILED(project->get_Name(name.put()))) return L"<no name>";
  return name.str();
}

class GetVantoProject : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sandbox_ = new MachineSandbox;
    const std::wstring root = sandbox_->root();
    // The selector's copy, as an installer would lay it out: the DLL, the x86 vantoenum.dll it imports, and the
    // registration tool that registerCOM looks for beside vantoenum.dll.
    selectorFolder_ = root + L"\\Selector";
    CreateDirectoryW(selectorFolder_.c_str(), nullptr);
    for (const wchar_t* file : {L"VantoSelector.dll", L"vantoenum.dll"})
      copyOrFail(programFolder() + L"\\" + file, selectorFolder_ + L"\\" + file);
    useTool(Tool::Enlister);
    ASSERT_EQ(regsvr32(false, selectorFolder_ + L"\\VantoSelector.dll"), 0u);

    struct Installation {
      std::wstring* folder;
      const wchar_t* name;
      const wchar_t* keyName;
      const wchar_t* engine;
      Arch arch;
      const wchar_t* server;  // the fixture variant; empty: no VantoCOM.exe; "-": a file that is no program
    } installations[] = {
        {&x86_45_, L"Vanto 4.5", L"VANTO 4.5 x86", L"v4_5", Arch::x86, L"x86"},
        {&x64_47_, L"Vanto 4.7", L"VANTO 4.7 Unicode x64", L"v4_7", Arch::x64, L"x64"},
        {&ascii313_, L"Vanto 3.13 ASCII", L"VANTO 3.13", L"v3_13_ascii", Arch::x86, L"x86"},
        {&unicode313_, L"Vanto 3.13 Unicode", L"VANTO 3.13 Unicode", L"v3_13_unicode", Arch::x86, L"-"},
        {&noServer314_, L"Vanto 3.14", L"VANTO 3.14 x64", L"v3_14", Arch::x64, L""},
        {&lowercase120_, L"Vanto 12.0", L"VANTO 12.0 x86", L"v12_0", Arch::x86, L"x86_lowercase_class"},
    };
    for (const Installation& i : installations) {
      *i.folder = sandbox_->makeInstallation(i.name, {i.engine, i.arch});
      MachineSandbox::registerKey(L"SOFTWARE\\Quorvex", KEY_WOW64_64KEY, i.keyName, *i.folder + L"\\");
      if (std::wstring(i.server) == L"-") {
        sandbox::writeFile(serverOf(*i.folder), "not a program");
      } else if (*i.server) {
        copyOrFail(sandbox::fixtureProjectServer(i.server), serverOf(*i.folder));
      }
    }

    projects_ = root + L"\\Projects";
    CreateDirectoryW(projects_.c_str(), nullptr);
    const std::pair<std::wstring, const char*> texts[] = {
        {L"\\Kraftwerk 4.5.vanto", "4.5.2.11 x86"}, {L"\\Netz 4.7.vanto", "4.7.0.3 x64"},
        {L"\\Alt 3.13.vanto", "3.13.2.1 x86"},      {L"\\Alt 3.14.vanto", "3.14.0.5 x64"},
        {L"\\Neu 12.0.vanto", "12.0.3.4 x86"},      {L"\\Zukunft.vanto", "13.0.0.0 x64"},
    };
    for (const auto& [name, version] : texts)
      sandbox::writeFile(projects_ + name, std::string("[Project]\r\nVANTO_Version = \"") + version + "\"\r\n");
    copyOrFail(VANTO_CONTAINER_PROJECT, projects_ + L"\\Bestand.prj");  // 3.8 ASCII x86
  }

  static void TearDownTestSuite() {
    for (const std::wstring* folder : {&x86_45_, &x64_47_}) {
      waitForProcessesOf(serverOf(*folder), 0);
      runProcess(L"\"" + serverOf(*folder) + L"\" /UnregServer");
    }
    regsvr32(true, selectorFolder_ + L"\\VantoSelector.dll");
    CoFreeUnusedLibraries();
    delete sandbox_;
    sandbox_ = nullptr;
  }

  static void useTool(Tool tool) {
    const std::wstring path = selectorFolder_ + L"\\Enlister.exe";
    DeleteFileW(path.c_str());
    DeleteFileW((path + L".log").c_str());
    if (tool == Tool::Enlister) copyOrFail(programFolder() + L"\\Enlister.exe", path);
    if (tool == Tool::Recording) copyOrFail(programFolder() + L"\\registration_recording_tool.exe", path);
  }

  static std::wstring project(const wchar_t* name) { return projects_ + L"\\" + name; }

  // The folder that vantoinfo start names for a project.
  static std::wstring startFolder(const std::wstring& projectFile) {
    const ProcessResult r = runProcess(L"\"" + programFolder() + L"\\vantoinfo.exe\" start \"" + projectFile + L"\"");
    const std::string line = r.output.substr(0, r.output.find_first_of("\r\n"));
    return std::wstring(line.begin(), line.end());  // the sandbox's paths are plain ASCII
  }

  // Gets the server for a project file and lets it go again; the name it answered, once its process has ended.
  static std::wstring startAndRelease(ISelector* s, const std::wstring& file, const std::wstring& installation) {
    IProject* p = nullptr;
    const HRESULT hr = s->GetVantoProject(Bstr(file).get(), &p);
    EXPECT_EQ(hr, S_OK) << narrow(takeErrorDescription());
    if (FAILED(hr)) return L"<failed>";
    const std::wstring name = nameOf(p);
    p->Release();
    EXPECT_EQ(waitForProcessesOf(serverOf(installation), 0), 0);
    return name;
  }

  void TearDown() override { useTool(Tool::Enlister); }

  static MachineSandbox* sandbox_;
  static std::wstring selectorFolder_, projects_;
  static std::wstring x86_45_, x64_47_, ascii313_, unicode313_, noServer314_, lowercase120_;
  ComApartment apartment_;
};

MachineSandbox* GetVantoProject::sandbox_ = nullptr;
std::wstring GetVantoProject::selectorFolder_, GetVantoProject::projects_;
std::wstring GetVantoProject::x86_45_, GetVantoProject::x64_47_, GetVantoProject::ascii313_,
    GetVantoProject::unicode313_, GetVantoProject::noServer314_, GetVantoProject::lowercase120_;

// A text project that needs the x64 4.7 (its server is a 64-bit process) and a legacy container that needs the
// ASCII 3.13: the script talks to the server of the installation that start selection names.
TEST_F(GetVantoProject, ScriptGetsTheServerOfTheInstallationToStart) {
  const std::wstring text = project(L"Netz 4.7.vanto"), container = project(L"Bestand.prj");
  ASSERT_EQ(startFolder(text), x64_47_);
  ASSERT_EQ(startFolder(container), ascii313_);
  std::wstring script = L"Set s = CreateObject(\"VantoSelector.Selector32\")\r\n";
  for (const std::wstring& file : {text, container}) {
    script += L"Set p = s.GetVantoProject(\"" + file + L"\")\r\n"
              L"WScript.Echo TypeName(p) & \"|\" & p.Name & \"|\" & p.ProjectOpen(\"" + file + L"\")\r\n"
              L"Set p = Nothing\r\n";
  }
  EXPECT_EQ(runVbscript(script), "IProject|" + narrow(x64_47_) + "|1\nIProject|" + narrow(ascii313_) + "|1\n");
  EXPECT_EQ(waitForProcessesOf(serverOf(x64_47_), 0), 0);
  EXPECT_EQ(waitForProcessesOf(serverOf(ascii313_), 0), 0);
}

// Every failure of the project-file road reaches the script as E_FAIL with its text.
TEST_F(GetVantoProject, ScriptSeesTheTextOfEveryFailure) {
  const std::wstring missing = project(L"Fehlt.vanto");
  const struct {
    std::wstring argument, description;
  } cases[] = {
      {missing, L"could not find '" + missing + L"'"},
      {L"", L"could not find ''"},
      {L"NoSuch.Project", L"could not find 'NoSuch.Project'"},  // no registered ProgID: a file name
      {project(L"Zukunft.vanto"), L"could not find VANTO COM at '\\Bin\\VantoCOM.exe'"},
      {project(L"Alt 3.14.vanto"), L"could not find VANTO COM at '" + serverOf(noServer314_) + L"'"},
      {project(L"Neu 12.0.vanto"), L"Unable to find Project implementation"},
      // LoadTypeLib on a file that is no image: TYPE_E_CANTLOADLIBRARY, for which the system has no text.
      {project(L"Alt 3.13.vanto"), L"[Could not find a description for error # 80029C4A.]"},
  };
  std::wstring script = L"Set s = CreateObject(\"VantoSelector.Selector32\")\r\nOn Error Resume Next\r\n";
  std::string expected;
  for (const auto& c : cases) {
    // (Wine's TypeName fails on Nothing: an Empty variable shows that no object came back.)
    script += L"p = Empty\r\nErr.Clear\r\nSet p = s.GetVantoProject(\"" + c.argument + L"\")\r\n"
              L"WScript.Echo Err.Number & \"|\" & Err.Description & \"|\" & IsEmpty(p)\r\n";
    expected += narrow(kEFail + L"|" + c.description + L"|True\n");
  }
  EXPECT_EQ(runVbscript(script), expected);
}

// Each call on the project-file road makes a new server object; single-use registration gives each its own
// process, and each process ends when its object is released.
TEST_F(GetVantoProject, TwoCallsGiveTwoServersThatEndWhenReleased) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  const Bstr file(project(L"Kraftwerk 4.5.vanto"));
  IProject* first = nullptr;
  IProject* second = nullptr;
  ASSERT_EQ(s->GetVantoProject(file.get(), &first), S_OK) << narrow(takeErrorDescription());
  ASSERT_EQ(s->GetVantoProject(file.get(), &second), S_OK) << narrow(takeErrorDescription());
  EXPECT_NE(first, second);
  EXPECT_EQ(nameOf(first), x86_45_);
  EXPECT_EQ(nameOf(second), x86_45_);
  EXPECT_EQ(processesOf(serverOf(x86_45_)), 2);
  first->Release();
  EXPECT_EQ(waitForProcessesOf(serverOf(x86_45_), 1), 1);
  EXPECT_EQ(nameOf(second), x86_45_);
  second->Release();
  EXPECT_EQ(waitForProcessesOf(serverOf(x86_45_), 0), 0);
  s->Release();
}

// A registered ProgID is created directly: no registration tool runs (the recording stand-in stays silent),
// and a failure is the bare code without error information. The project-file road runs the tool twice,
// unregistering first.
TEST_F(GetVantoProject, ProgIdRoadCreatesTheClassDirectly) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  const std::wstring file = project(L"Kraftwerk 4.5.vanto");
  ASSERT_EQ(startAndRelease(s, file, x86_45_), x86_45_);  // registers the 4.5 server

  useTool(Tool::Recording);
  const std::wstring tool = selectorFolder_ + L"\\Enlister.exe";
  IProject* p = nullptr;
  ASSERT_EQ(s->GetVantoProject(Bstr(VANTO_TEST_PROJECT_PROGID).get(), &p), S_OK);
  EXPECT_EQ(nameOf(p), x86_45_);
  p->Release();
  EXPECT_TRUE(recordedLines(tool).empty());

  // The selector's own ProgID names a class that is no project server.
  p = reinterpret_cast<IProject*>(1);
  EXPECT_EQ(s->GetVantoProject(Bstr(L"VantoSelector.Selector32").get(), &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(takeErrorDescription(), L"<none>");
  EXPECT_TRUE(recordedLines(tool).empty());

  EXPECT_EQ(startAndRelease(s, file, x86_45_), x86_45_);
  const std::wstring quotedServer = L"\"" + serverOf(x86_45_) + L"\"";
  EXPECT_EQ(recordedLines(tool),
            (std::vector<std::wstring>{tool + L" /u " + quotedServer, tool + L" " + quotedServer}));
  s->Release();
}

// Without the registration tool the server that was registered before still answers.
TEST_F(GetVantoProject, ServesARegisteredServerWithoutTheRegistrationTool) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  const std::wstring file = project(L"Kraftwerk 4.5.vanto");
  ASSERT_EQ(startAndRelease(s, file, x86_45_), x86_45_);
  useTool(Tool::None);
  EXPECT_EQ(startAndRelease(s, file, x86_45_), x86_45_);
  s->Release();
}

// A file that no project reader recognises leaves start selection's previous answer in place, so its server is
// the one of the previous project.
TEST_F(GetVantoProject, UnrecognisedFileGetsTheServerOfThePreviousSelection) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  const std::wstring notes = project(L"Notizen.txt");
  sandbox::writeFile(notes, "no project");
  ASSERT_EQ(startAndRelease(s, project(L"Kraftwerk 4.5.vanto"), x86_45_), x86_45_);
  EXPECT_EQ(startAndRelease(s, notes, x86_45_), x86_45_);
  s->Release();
}

// The null out pointer is refused without error information; a null argument is the empty path, and its error
// information names ISelector.
TEST_F(GetVantoProject, NullOutPointerAndNullArgument) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetVantoProject(Bstr(project(L"Kraftwerk 4.5.vanto")).get(), nullptr), E_POINTER);
  EXPECT_EQ(takeErrorDescription(), L"<none>");
  IProject* p = reinterpret_cast<IProject*>(1);
  EXPECT_EQ(s->GetVantoProject(nullptr, &p), E_FAIL);
  EXPECT_EQ(p, nullptr);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid = {};
  info->GetGUID(&guid);
  EXPECT_TRUE(IsEqualIID(guid, IID_ISelector));
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_EQ(std::wstring(description ? description : L""), L"could not find ''");
  SysFreeString(description);
  info->Release();
  s->Release();
}

}  // namespace
}  // namespace vanto::selector::test
