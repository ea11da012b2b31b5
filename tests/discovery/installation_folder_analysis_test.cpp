// Folder analysis on real fixture engine libraries with real version resources.
#include "discovery/installation_folder_analysis.h"

#include <gtest/gtest.h>

#include "discovery/version_resource.h"
#include "image/executable_architecture.h"
#include "machine_sandbox.h"

namespace vanto::discovery {
namespace {

using sandbox::Arch;
using sandbox::InstallationLayout;
using sandbox::MachineSandbox;

// wchar_t is 16 bits wide on Windows, so copying element by element keeps the UTF-16 code units,
// surrogate pairs included.
std::u16string u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

// One folder layout and the outcome of its analysis. Rows with ok false leave the remaining fields
// zero, and the test does not compare them.
struct AnalysisCase {
  const wchar_t* label;
  InstallationLayout layout;
  bool ok;
  int major, minor, release, revision;
  bool isUnicode, isX64;
};

TEST(InstallationFolderAnalysis, ReleaseFlavourAndPlatformFromTheEngineLibrary) {
  MachineSandbox sandbox;
  const AnalysisCase cases[] = {
      {L"plain", {L"v4_96_4_6", Arch::x64}, true, 4, 96, 4, 6, true, true},
      {L"x86 image", {L"v4_96_4_6", Arch::x86}, true, 4, 96, 4, 6, true, false},
      {L"older library name", {L"v4_96_4_6", Arch::x86, L"libvanto.dll"}, true, 4, 96, 4, 6, true, false},
      {L"stamp", {L"v4_96_4_6", Arch::x64, L"libvanto3.dll", "4.96.7.21\n"}, true, 4, 96, 7, 21, true, true},
      {L"stamp, other major", {L"v4_96_4_6", Arch::x64, L"libvanto3.dll", "9.9.7.21\n"}, true, 4, 96, 7, 21, true, true},
      {L"stamp, CR LF", {L"v4_96_4_6", Arch::x64, L"libvanto3.dll", "4.96.8.30\r\n"}, true, 4, 96, 8, 30, true, true},
      {L"stamp of three parts", {L"v4_96_4_6", Arch::x64, L"libvanto3.dll", "4.96.7"}, true, 4, 96, 4, 6, true, true},
      {L"five parts", {L"v4_96_4_6_1", Arch::x64}, true, 4, 96, 4, 6, true, true},
      {L"3.13 Unicode", {L"v3_13_unicode", Arch::x86}, true, 3, 13, 2, 1, true, false},
      {L"3.13 ASCII", {L"v3_13_ascii", Arch::x86}, true, 3, 13, 2, 1, false, false},
      {L"3.14", {L"v3_14", Arch::x86}, true, 3, 14, 0, 5, true, false},
      {L"2.5 without description", {L"v2_5", Arch::x86}, true, 2, 5, 1, 0, true, false},
      {L"12.0", {L"v12_0", Arch::x64}, true, 12, 0, 3, 4, true, true},
      {L"3.13 without description", {L"v3_13_no_description", Arch::x86}, false},
      {L"three parts", {L"three_parts", Arch::x64}, false},
      {L"commas", {L"commas", Arch::x64}, false},
      {L"German block only", {L"german_only", Arch::x64}, false},
      {L"no version resource", {L"no_version", Arch::x64}, false},
      {L"no engine library", {L"", Arch::x64}, false},
      {L"wrong library name", {L"v4_96_4_6", Arch::x64, L"vanto3.dll"}, false},
  };
  for (const AnalysisCase& c : cases) {
    // Taking each wide character as one char is enough because the labels are plain ASCII.
    SCOPED_TRACE(std::string(c.label, c.label + wcslen(c.label)));
    InstallationRecord record;
    // The label is also the name given to the installation, so a new row needs a label of its own
    // that is valid as a folder name.
    record.path = u16(sandbox.makeInstallation(c.label, c.layout));
    // Set to the opposite of what a registered non-viewer would have, so that the check below
    // shows whether the analysis overwrites a flag that its caller owns.
    record.isViewer = true;
    const std::u16string path = record.path;
    // A wrong result ends the whole test here, since the fields of a record are worth comparing
    // only when the outcome is the expected one.
    ASSERT_EQ(analyseInstallationFolder(record), c.ok);
    // The path, the viewer flag and the install-free flag must survive a failed analysis as well,
    // so they are checked before rejected rows are skipped.
    EXPECT_EQ(record.path, path);
    EXPECT_TRUE(record.isViewer);
    EXPECT_FALSE(record.isInstallFree);
    if (!c.ok) continue;
    EXPECT_EQ(record.major, c.major);
    EXPECT_EQ(record.minor, c.minor);
    EXPECT_EQ(record.release, c.release);
    EXPECT_EQ(record.revision, c.revision);
    EXPECT_EQ(record.isUnicode, c.isUnicode);
    EXPECT_EQ(record.isX64, c.isX64);
  }
}

// The two libraries differ in version and platform, so the result tells which one was read: 96 and
// x64 come from libvanto3.dll, 14 and x86 would come from libvanto.dll.
TEST(InstallationFolderAnalysis, NewerLibraryNameWinsWhenBothArePresent) {
  MachineSandbox sandbox;
  std::wstring folder = sandbox.makeInstallation(L"both", {L"v4_96_4_6", Arch::x64, L"libvanto3.dll"});
  MachineSandbox::layOut(folder, {L"v3_14", Arch::x86, L"libvanto.dll"});
  InstallationRecord record;
  record.path = u16(folder);
  ASSERT_TRUE(analyseInstallationFolder(record));
  EXPECT_EQ(record.minor, 96);
  EXPECT_TRUE(record.isX64);
}

// Forty bytes are fewer than the 64 of a DOS header. Three hundred are enough for one but do not
// begin with the MZ signature. The analysis must answer false for these and for an empty file,
// without letting an exception out.
TEST(InstallationFolderAnalysis, NonImageEngineLibrariesAreRejected) {
  MachineSandbox sandbox;
  struct Case {
    const wchar_t* label;
    std::string bytes;
  } cases[] = {
      {L"empty", ""},
      {L"truncated", std::string(40, 'M')},
      {L"text", std::string(300, 'x')},
  };
  for (const Case& c : cases) {
    std::wstring folder = sandbox.makeInstallation(c.label, {L""});
    // The file goes in by hand under the name the analysis looks for, so the rejection is due to
    // its content and not to a missing library.
    sandbox::writeFile(folder + L"\\Bin\\libvanto3.dll", c.bytes);
    InstallationRecord record;
    record.path = u16(folder);
    EXPECT_FALSE(analyseInstallationFolder(record));
  }
}

// Returns the message of the platform::Failure that f raises, or a fixed text when f returns
// normally, so that a missing exception shows up as a failed comparison. Exceptions of other types
// pass through and fail the test.
std::string raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::Failure& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// The two messages tell the failing step apart. A missing file and a library without version
// resource both fail at the size query, whereas a resource without the English block, or with the
// block but without the wanted property, fails at the lookup.
TEST(VersionResource, ReadsTheEnglishUnicodeBlockOnly) {
  EXPECT_EQ(readVersionString(u16(sandbox::fixtureEngine(L"v3_13_unicode", Arch::x86)), u"FileDescription"),
            u"Vanto engine (Unicode)");
  EXPECT_EQ(readVersionString(u16(sandbox::fixtureEngine(L"v4_96_4_6", Arch::x64)), u"ProductVersion"), u"4.96.4.6");
  EXPECT_EQ(raised([] { readVersionString(u16(sandbox::fixtureEngine(L"no_version", Arch::x64)), u"ProductVersion"); }),
            "Unable to get dll version info size.");
  EXPECT_EQ(raised([] { readVersionString(u16(sandbox::fixtureEngine(L"german_only", Arch::x64)), u"ProductVersion"); }),
            "Unable to get property from dll version info.");
  EXPECT_EQ(raised([] { readVersionString(u16(sandbox::fixtureEngine(L"v2_5", Arch::x86)), u"FileDescription"); }),
            "Unable to get property from dll version info.");
  EXPECT_EQ(raised([] { readVersionString(u"C:\\no\\such.dll", u"ProductVersion"); }),
            "Unable to get dll version info size.");
}

// Both images come from the same release, so only the platform differs.
TEST(ExecutableArchitecture, RealImagesOfBothPlatforms) {
  using image::readExecutableArchitecture;
  EXPECT_EQ(readExecutableArchitecture(u16(sandbox::fixtureEngine(L"v4_96_4_6", Arch::x86))), image::kArchitectureX86);
  EXPECT_EQ(readExecutableArchitecture(u16(sandbox::fixtureEngine(L"v4_96_4_6", Arch::x64))), image::kArchitectureX64);
  // A folder in place of a file must raise too, and the message names the reading step.
  EXPECT_EQ(raised([] { readExecutableArchitecture(u16(sandbox::programFolder())); }), "Unable to read open file");
}

}  // namespace
}  // namespace vanto::discovery
