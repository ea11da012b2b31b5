// The explanation of a start selection, as `vantoinfo start --explain` prints it.
#include "reports.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace vanto::tool {
namespace {

using discovery::InstallationRecord;
using discovery::ProjectVersion;

// Release and revision are fixed at 1 and 2, so the version texts below end in ".1.2". They differ
// from the 2 and 7 of the first project, which shows that a candidate can be chosen without
// matching them.
InstallationRecord record(const char16_t* path, int major, int minor, bool isX64, bool isViewer = false,
                          bool isUnicode = true) {
  InstallationRecord r;
  r.major = major;
  r.minor = minor;
  r.release = 1;
  r.revision = 2;
  r.isUnicode = isUnicode;
  r.isX64 = isX64;
  r.isViewer = isViewer;
  r.path = path;
  return r;
}

std::string utf8(const std::u16string& s) { return platform::toUtf8(s); }

TEST(Reports, ReleaseText) {
  EXPECT_EQ(utf8(releaseText(4, 96, 4, 6)), "4.96.4.6");
  // A part of -1 is left out, while 0 is printed like other numbers, as the next line shows.
  EXPECT_EQ(utf8(releaseText(3, 8, -1, -1)), "3.8");
  EXPECT_EQ(utf8(releaseText(4, 96, 0, 0)), "4.96.0.0");
}

TEST(Reports, ExplanationNamesThePassAndEveryVerdict) {
  // The last two values are Unicode and x64, in this order.
  ProjectVersion project{4, 5, 2, 7, true, true};
  // Each candidate is there for a different verdict. The only 4.5 is ASCII, so the exact pass
  // finds nothing and the newer pass decides. Of the full Unicode installations above 4.5, 4.8 is
  // the highest and exists twice. The project is x64, yet the x86 one wins, because among equal
  // newer releases the other platform's records stand last and the last is taken. The 4.9 loses
  // despite its number because it is a viewer.
  std::vector<InstallationRecord> candidates = {
      record(u"C:\\V44", 4, 4, true),
      record(u"C:\\A45", 4, 5, true, false, false),
      record(u"C:\\V46", 4, 6, true),
      record(u"C:\\V48 x86 \u00e9", 4, 8, false),
      record(u"C:\\V48 x64", 4, 8, true),
      record(u"C:\\Viewer49", 4, 9, true, true),
  };
  discovery::StartSelection s = discovery::explainSelection(project, candidates);
  // Stops the test if the selection itself is different, since the text below would then differ
  // throughout.
  ASSERT_EQ(utf8(s.path), utf8(u"C:\\V48 x86 \u00e9"));
  std::string text = utf8(selectionExplanation(u"C:\\p\\Model.vanto", s, candidates));
  // The whole text is compared, so a change of wording or indentation has to be repeated here. The
  // accented letter of the path appears as its two UTF-8 bytes.
  const char* expected =
      "Project C:\\p\\Model.vanto needs 4.5.2.7, Unicode, x64 (release and revision play no part in the choice).\n"
      "Decided by the newer pass: the newest Unicode installation above 4.5 (full installations before viewers).\n"
      "Candidates, in discovery order:\n"
      "  0. 4.4.1.2 Unicode x64, full: C:\\V44\n"
      "     older than 4.5: never chosen\n"
      "  1. 4.5.1.2 ASCII x64, full: C:\\A45\n"
      "     ASCII: the deciding pass looked for Unicode\n"
      "  2. 4.6.1.2 Unicode x64, full: C:\\V46\n"
      "     4.6 is below the chosen 4.8\n"
      "  3. 4.8.1.2 Unicode x86, full: C:\\V48 x86 \xc3\xa9\n"
      "     chosen\n"
      "  4. 4.8.1.2 Unicode x64, full: C:\\V48 x64\n"
      "     as new as the chosen one, which is of the other platform: among equal newer releases the other "
      "platform's records stand last, and the last is taken\n"
      "  5. 4.9.1.2 Unicode x64, viewer: C:\\Viewer49\n"
      "     a viewer: a full installation comes first\n";
  EXPECT_EQ(text, expected);
}

TEST(Reports, ExplanationOfTheFlavourFallbackAndOfNothingFitting) {
  ProjectVersion project{4, 5, -1, -1, true, false};
  // Both are ASCII 4.5, so a Unicode project reaches them only through the fallback. There the
  // exact pass applies, and the x86 one is preferred to the x64 one although it is listed second.
  std::vector<InstallationRecord> candidates = {record(u"C:\\A45", 4, 5, true, false, false),
                                                record(u"C:\\A45b", 4, 5, false, false, false)};
  discovery::StartSelection s = discovery::explainSelection(project, candidates);
  std::string text = utf8(selectionExplanation(u"p.vanto", s, candidates));
  EXPECT_NE(text.find("No Unicode installation is 4.5 or newer, so the flavour fallback looked for ASCII.\n"
                      "Decided by the exact pass: an installation of 4.5, ASCII"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("x64: one of the project's platform x86 comes first"), std::string::npos) << text;

  // With 4.9 wanted, the 4.5 candidates are too old even for the fallback.
  discovery::StartSelection none = discovery::explainSelection({4, 9, -1, -1, true, false}, candidates);
  text = utf8(selectionExplanation(u"p.vanto", none, candidates));
  EXPECT_NE(text.find("No installation is 4.9 or newer: nothing fits.\n"), std::string::npos) << text;
  // An empty list gets a message of its own, different from the one for candidates that don't fit.
  discovery::StartSelection empty = discovery::explainSelection(project, {});
  EXPECT_NE(utf8(selectionExplanation(u"p.vanto", empty, {})).find("No installations were found"), std::string::npos);
}

TEST(Reports, StartJson) {
  ProjectVersion project{3, 8, -1, -1, false, false};
  // The path is C:\"odd"\A38. It holds both characters that need a backslash in JSON, so `\"` in
  // the path has to come out as `\\\"`.
  std::vector<InstallationRecord> candidates = {record(u"C:\\\"odd\"\\A38", 3, 8, false, false, false)};
  discovery::StartSelection s = discovery::explainSelection(project, candidates);
  // Without the explanation only the file, the project and the chosen path are written. Version
  // numbers are JSON strings, not numbers.
  EXPECT_EQ(utf8(startJson(u"p.vantopack", s, candidates, false)),
            "{\"File\": \"p.vantopack\", \"Project\": {\"Major\": \"3\", \"Minor\": \"8\", \"Flavor\": \"ASCII\", "
            "\"Platform\": \"x86\"}, \"Path\": \"C:\\\\\\\"odd\\\"\\\\A38\"}\n");
  // The same selection with the explanation switched on. Only the beginning and the end of the
  // candidate list are checked, including the escaping of the path inside it.
  std::string explained = utf8(startJson(u"p.vantopack", s, candidates, true));
  EXPECT_NE(explained.find("\"Pass\": \"exact\", \"FlavourFallback\": false, \"Candidates\": [\n    {\"Major\": \"3\""),
            std::string::npos)
      << explained;
  EXPECT_NE(explained.find("\"IsInstallFree\": \"No\", \"Path\": \"C:\\\\\\\"odd\\\"\\\\A38\", \"Verdict\": "
                           "\"chosen\", \"Reason\": \"chosen\"}\n  ]}\n"),
            std::string::npos)
      << explained;
}

}  // namespace
}  // namespace vanto::tool
