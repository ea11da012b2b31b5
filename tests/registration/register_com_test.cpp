// registerCOM as a caller sees it: vantoenum.dll copied into folders of chosen names, a recording stand-in
// as Enlister.exe beside it, and the command lines the stand-in was really started with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration/elevation.h"
#include "windows_test_support.h"

namespace vanto::registration::testing {
namespace {

// The stand-in's record: one UTF-16 line per start.
std::vector<std::wstring> recordedLines(const std::wstring& toolPath) {
  const std::vector<unsigned char> bytes = readBytes(toolPath + L".log");
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

class RegisterComTest : public ::testing::Test {
 protected:
  RegisterComTest() : scratch_(L"registerCOM") {}

  // vantoenum.dll in root\libraryFolder, stand-ins in each of toolFolders; returns the library's path.
  std::wstring placeLibrary(const std::wstring& libraryFolder, const std::vector<std::wstring>& toolFolders) {
    const std::wstring library = scratch_.folder(libraryFolder) + L"\\vantoenum.dll";
    copyFile(programFolder() + L"\\vantoenum.dll", library);
    for (const std::wstring& folder : toolFolders)
      copyFile(programFolder() + L"\\registration_recording_tool.exe", scratch_.folder(folder) + L"\\Enlister.exe");
    return library;
  }

  std::wstring target(const std::wstring& name, bool x64) {
    const std::wstring path = scratch_.folder(L"targets") + L"\\" + name;
    copyFile(x64 ? systemImage64() : systemImage32(), path);
    return path;
  }

  std::wstring tool(const std::wstring& folder) const { return scratch_.path() + L"\\" + folder + L"\\Enlister.exe"; }

  ScratchFolder scratch_;
};

TEST_F(RegisterComTest, ProcessesRunElevatedAndTheLinkedTokenDoesNot) {
  EXPECT_TRUE(isProcessElevated());
  EXPECT_EQ(runNonElevatedChild({L"elevation"}), kChildFalse);
}

// Every combination of target kind, unregister flag and elevation, with the library in an "\x64" folder: the
// tool of the target's architecture is started with exactly the composed line, and a tool that fails (the
// stand-in ends with 7) still counts as having run.
TEST_F(RegisterComTest, ComposesTheCommandLineForEveryCombination) {
  const std::wstring library = placeLibrary(L"Inst\\x64", {L"Inst\\x86", L"Inst\\x64"});
  struct Target {
    std::wstring name;
    bool x64;
  };
  const std::vector<Target> targets = {
      {L"server32.dll", false}, {L"server64.dll", true}, {L"SERVER32.EXE", false},
      {L"server64.Exe", true},  {L"server32.exe", false}, {L"server64", true},
  };
  for (const Target& t : targets) {
    const std::wstring path = target(t.name, t.x64);
    const std::wstring toolPath = tool(t.x64 ? L"Inst\\x64" : L"Inst\\x86");
    for (bool unregister : {false, true}) {
      for (bool elevated : {true, false}) {
        SCOPED_TRACE(::testing::Message() << t.name.c_str() << " unregister=" << unregister
                                          << " elevated=" << elevated);
        DeleteFileW((tool(L"Inst\\x86") + L".log").c_str());
        DeleteFileW((tool(L"Inst\\x64") + L".log").c_str());
        if (elevated) {
          EXPECT_TRUE(callRegisterCom(library, path.c_str(), unregister));
        } else {
          EXPECT_EQ(runNonElevatedChild({L"registerCOM", library, unregister ? L"1" : L"0", path}), kChildTrue);
        }
        const std::wstring expected = toolPath + L" " + (unregister ? L"/u " : L"") + (elevated ? L"" : L"/c ") +
                                      quoted(path);
        const std::vector<std::wstring> lines = recordedLines(toolPath);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], expected);
        EXPECT_FALSE(fileExists(tool(t.x64 ? L"Inst\\x86" : L"Inst\\x64") + L".log"));
      }
    }
  }
}

// Which tool the library's folder leads to: the last "\x64" of the folder path, matched as four characters, is
// replaced by the target's architecture; a folder without it uses the tool beside the library.
TEST_F(RegisterComTest, FindsTheToolFromTheLibraryFolder) {
  struct Case {
    std::wstring libraryFolder, toolFor32, toolFor64;
  };
  const std::vector<Case> cases = {
      {L"Inst\\x64", L"Inst\\x86", L"Inst\\x64"},
      {L"Inst\\x86", L"Inst\\x86", L"Inst\\x86"},
      {L"x64\\Inst\\x64", L"x64\\Inst\\x86", L"x64\\Inst\\x64"},
      {L"x64tools\\bin", L"x86tools\\bin", L"x64tools\\bin"},
      {L"Plain Folder", L"Plain Folder", L"Plain Folder"},
  };
  const std::wstring target32 = target(L"t32.dll", false);
  const std::wstring target64 = target(L"t64.dll", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "library in " << std::string(c.libraryFolder.begin(), c.libraryFolder.end()));
    const std::wstring library = placeLibrary(c.libraryFolder, {c.toolFor32, c.toolFor64});
    DeleteFileW((tool(c.toolFor32) + L".log").c_str());
    DeleteFileW((tool(c.toolFor64) + L".log").c_str());
    EXPECT_TRUE(callRegisterCom(library, target32.c_str(), false));
    std::vector<std::wstring> lines = recordedLines(tool(c.toolFor32));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), tool(c.toolFor32) + L" " + quoted(target32));
    EXPECT_TRUE(callRegisterCom(library, target64.c_str(), true));
    lines = recordedLines(tool(c.toolFor64));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), tool(c.toolFor64) + L" /u " + quoted(target64));
  }
}

// The target goes into the command line as written: a relative path stays relative (the tool runs in the
// caller's current folder), whatever the case of its letters.
TEST_F(RegisterComTest, PassesTheTargetAsWritten) {
  const std::wstring library = placeLibrary(L"lib", {L"lib"});
  target(L"Server.DLL", false);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(scratch_.folder(L"targets").c_str()));
  const bool started = callRegisterCom(library, L"sErVeR.dll", false);
  const bool startedWithDots = callRegisterCom(library, L".\\..\\targets\\server.dll", true);
  SetCurrentDirectoryW(previous);
  EXPECT_TRUE(started);
  EXPECT_TRUE(startedWithDots);
  const std::vector<std::wstring> lines = recordedLines(tool(L"lib"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], tool(L"lib") + L" \"sErVeR.dll\"");
  EXPECT_EQ(lines[1], tool(L"lib") + L" /u \".\\..\\targets\\server.dll\"");
}

std::vector<unsigned char> dosProgram() {
  // An MZ header of four paragraphs and no new-style header, then "int 20h".
  std::vector<unsigned char> bytes(128, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[2] = 128;  // bytes in the last page
  bytes[4] = 1;    // pages
  bytes[8] = 4;    // header paragraphs
  bytes[64] = 0xCD;
  bytes[65] = 0x20;
  return bytes;
}

std::vector<unsigned char> sixteenBitProgram() {
  std::vector<unsigned char> bytes(512, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x18] = 0x40;  // a relocation table offset of 0x40 marks a new-style header
  bytes[60] = 0x80;    // e_lfanew
  bytes[0x80] = 'N';
  bytes[0x81] = 'E';
  return bytes;
}

// Bad targets and a missing tool: false, and no tool is started.
TEST_F(RegisterComTest, StartsNothingForBadTargetsOrAMissingTool) {
  const std::wstring library = placeLibrary(L"lib", {L"lib"});
  const std::wstring targets = scratch_.folder(L"bad");
  writeBytes(targets + L"\\dos.exe", dosProgram());
  writeBytes(targets + L"\\win16.exe", sixteenBitProgram());
  writeBytes(targets + L"\\win16.dll", sixteenBitProgram());
  writeBytes(targets + L"\\notes.dll", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  writeBytes(targets + L"\\notes.exe", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  writeBytes(targets + L"\\empty.dll", {});
  scratch_.folder(L"bad\\folder.exe");
  scratch_.folder(L"bad\\folder.dll");
  const std::wstring good = target(L"good.dll", false);

  const std::vector<std::wstring> cases = {
      L"", targets + L"\\missing.dll", targets + L"\\missing.exe", targets + L"\\dos.exe", targets + L"\\win16.exe",
      targets + L"\\win16.dll", targets + L"\\notes.dll", targets + L"\\notes.exe", targets + L"\\empty.dll",
      targets + L"\\folder.exe", targets + L"\\folder.dll", targets + L"\\folder.dll\\",
      // Texts that would end the quoted argument early or add arguments of their own.
      good + L"\" /u \"" + good, targets + L"\\a\"b.dll", targets + L"\\line\nbreak.dll",
      targets + L"\\" + std::wstring(40000, L'a') + L".dll",
  };
  for (const std::wstring& path : cases) {
    SCOPED_TRACE(::testing::Message() << "target of " << path.size() << " characters");
    EXPECT_FALSE(callRegisterCom(library, path.c_str(), false));
    EXPECT_FALSE(fileExists(tool(L"lib") + L".log"));
  }
  EXPECT_FALSE(callRegisterCom(library, nullptr, false));

  // A good target works with this library, but not once the tool is gone.
  EXPECT_TRUE(callRegisterCom(library, good.c_str(), false));
  EXPECT_EQ(recordedLines(tool(L"lib")).size(), 1u);
  DeleteFileW(tool(L"lib").c_str());
  EXPECT_FALSE(callRegisterCom(library, good.c_str(), false));
  EXPECT_EQ(recordedLines(tool(L"lib")).size(), 1u);
  // A tool that is there but no program cannot be started: false at once, the system's reason left behind.
  writeBytes(tool(L"lib"), {'n', 'o', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm'});
  EXPECT_FALSE(callRegisterCom(library, good.c_str(), false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

  // With the library in an "\x64" folder, a 32-bit target needs the tool in the "\x86" folder, even when one lies
  // beside the library.
  const std::wstring library64 = placeLibrary(L"only\\x64", {L"only\\x64"});
  EXPECT_FALSE(callRegisterCom(library64, good.c_str(), false));
  EXPECT_FALSE(fileExists(tool(L"only\\x64") + L".log"));
}

}  // namespace
}  // namespace vanto::registration::testing
