// The selector as a spreadsheet add-in meets it: late-bound from VBScript, run by the 32-bit cscript.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "selector_test_support.h"

namespace vanto::selector::test {
namespace {

// Runs generated scripts in the 32-bit cscript and compares everything they print with the
// expected text. The scripts create the object by its ProgID, so the server has to be registered
// before any test starts; this environment does that and removes it at the end. Input that plain
// script text cannot carry is passed through files written beforehand.
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new RegisteredServer);

// Writes `text` to a file as UTF-16 with a byte-order mark.
void writeUtf16(const std::wstring& path, const std::wstring& text) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return;
  const unsigned char bom[] = {0xFF, 0xFE};
  fwrite(bom, 1, 2, f);
  for (wchar_t c : text) {
    // The low byte goes first, as the FF FE mark announces: U+4E2D is written as 2D 4E.
    const unsigned char unit[] = {static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>(c >> 8)};
    fwrite(unit, 1, 2, f);
  }
  fclose(f);
}

// Works only after On Error Resume Next, as otherwise a failing expression ends the script.
// Err.Clear comes first so that the number belongs to this expression alone; success prints "0|".
std::wstring echoError(const std::wstring& expression) {
  return L"Err.Clear\r\nx = " + expression + L"\r\nWScript.Echo Err.Number & \"|\" & Err.Description\r\n";
}

TEST(VbscriptClient, DigestsAndErrorTexts) {
  wchar_t dir[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, dir);
  const std::wstring file = std::wstring(dir) + L"vanto_vbs_abc.bin";
  FILE* f = _wfopen(file.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fwrite("abc", 1, 3, f);
  fclose(f);
  // A character above U+00FF reaches the script through a Unicode text file.
  const std::wstring wideText = std::wstring(dir) + L"vanto_vbs_wide.txt";
  writeUtf16(wideText, L"a\u4E2D");
  // The first two digests run before On Error Resume Next, so a failure there stops the script
  // instead of being passed over. The -1 makes OpenTextFile read the file as Unicode.
  const std::wstring script =
      L"Set s = CreateObject(\"VantoSelector.Selector32\")\r\n"
      L"WScript.Echo s.MD5Buffer(\"abc\")\r\n"
      L"WScript.Echo s.MD5File(\"" + file + L"\")\r\n"
      L"On Error Resume Next\r\n" +
      echoError(L"s.MD5File(\"C:\\no\\such.bin\")") + L"w = CreateObject(\"Scripting.FileSystemObject\").OpenTextFile(\"" + wideText +
      L"\", 1, False, -1).ReadAll\r\n" + echoError(L"s.MD5Buffer(w)") +
      L"Set v = CreateObject(\"VantoSelector.Selector32.2\")\r\n" + L"WScript.Echo v.MD5Buffer(\"\")\r\n";
  std::string out = runVbscript(script);
  DeleteFileW(file.c_str());
  DeleteFileW(wideText.c_str());
  // VBScript shows the HRESULT as a signed number: -2147467259 is 0x80004005, E_FAIL.
  EXPECT_EQ(out,
            "147a664a2ca9410911e61986d3f0d52a\n"
            "900150983cd24fb0d6963f7d28e17f72\n"
            "-2147467259|Error reading file \"C:\\no\\such.bin\"\n"
            "-2147467259|error while converting unicode string to multibyte character string\n"
            "93b885adfe0da089cdf634904fd59f71\n");
}

TEST(VbscriptClient, LocatesVantoXlaBesideTheDll) {
  const std::wstring xla = programFolder() + L"\\vanto.xla";
  DeleteFileW(xla.c_str());
  // The last line echoes x itself. After a failed call x was never assigned and prints as an empty
  // line, hence the two line ends in the first expectation; the second run prints the path there.
  const std::wstring script = L"Set s = CreateObject(\"VantoSelector.Selector32\")\r\nOn Error Resume Next\r\n" +
                              echoError(L"s.GetLocationVantoXLA()") + L"WScript.Echo x\r\n";
  EXPECT_EQ(runVbscript(script),
            "-2147467259|File does not exist on the expected location: " + narrow(xla) + "\n\n");
  FILE* f = _wfopen(xla.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(runVbscript(script), "0|\n" + narrow(xla) + "\n");
  DeleteFileW(xla.c_str());
}

}  // namespace
}  // namespace vanto::selector::test
