// The engine's temporary folder (made once, cleaned of old "van" files) and its temporary file names.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/temp_file.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::ScratchPath;
using testing::text;
using testing::writeBytes;

// One day in file-time ticks of 100 nanoseconds: 86400 seconds times 10,000,000.
constexpr std::uint64_t kDay = 864000000000ULL;

std::u16string child(const std::u16string& folder, const char* name) {
  return folder + platform::kPathSeparator + platform::fromUtf8(name);
}

// A scratch folder standing in for the system's temporary folder.
struct ScratchFolder {
  // Lends its unique name; path adds "-dir" to it. It must be declared before path, whose
  // initializer reads it.
  ScratchPath base{"tempfolder"};
  std::u16string path = base.path() + u"-dir";
  ScratchFolder() { platform::createDirectory(path); }
  ~ScratchFolder() {
    // Empties the inner folder before the outer one, as a folder that still has entries cannot be
    // removed. When "Vanto" is missing or is a plain file, its listing has nothing to deliver and
    // the second pass removes the file.
    for (const std::u16string& folder : {child(path, "Vanto"), path}) {
      platform::listDirectory(folder, [&](const platform::DirectoryEntry& e) {
        platform::removeFile(folder + platform::kPathSeparator + e.name);
        return true;
      });
    }
    platform::removeDirectory(child(path, "Vanto"));
    platform::removeDirectory(path);
  }
};

TEST(TempFolder, IsMadeBelowTheSystemFolderAndCleanedOfOldVanFilesWhenItExisted) {
  ScratchFolder system;
  // Taken once and passed to both calls, so the ages below are exact however long the test runs.
  const std::uint64_t now = platform::currentFileTime();
  // First use: the folder is made, and a new folder has nothing to clean.
  const std::u16string vanto = child(system.path, "Vanto");
  EXPECT_EQ(text(platform::prepareEngineTemporaryFolder(system.path, now)), text(vanto));
  ASSERT_TRUE(platform::isDirectory(vanto));

  struct File {
    const char* name;
    std::uint64_t age;
    bool stays;
  };
  // A file goes when its name starts with "van" and it is more than 7 whole days old. The rows
  // fail one condition at a time: 7.5 days count as 7, and "va.TMP" is old enough but one letter
  // short.
  const File files[] = {
      {"van1A2B.TMP", 8 * kDay, false},
      {"VANold.log", 30 * kDay, false},          // names match without regard to case
      {"van7days.TMP", 7 * kDay + kDay / 2, true},  // 7 whole days are not more than 7
      {"van-new.TMP", 0, true},
      {"other.TMP", 30 * kDay, true},
      {"va.TMP", 30 * kDay, true},
  };
  for (const File& f : files) {
    ASSERT_TRUE(writeBytes(child(vanto, f.name), {1, 2, 3}));
    ASSERT_TRUE(platform::setLastWriteTime(child(vanto, f.name), now - f.age));
  }
  // The folder exists now, so this second call is the one that cleans.
  EXPECT_EQ(text(platform::prepareEngineTemporaryFolder(system.path, now)), text(vanto));
  for (const File& f : files) EXPECT_EQ(platform::pathExists(child(vanto, f.name)), f.stays) << f.name;
}

TEST(TempFolder, IsTheSystemFolderItselfWhenVantoIsNoFolder) {
  ScratchFolder system;
  // A plain file with the folder's name keeps the folder from being made.
  ASSERT_TRUE(writeBytes(child(system.path, "Vanto"), {1}));
  const std::uint64_t now = platform::currentFileTime();
  ASSERT_TRUE(writeBytes(child(system.path, "vanOld.TMP"), {1}));
  ASSERT_TRUE(platform::setLastWriteTime(child(system.path, "vanOld.TMP"), now - 9 * kDay));
  EXPECT_EQ(text(platform::prepareEngineTemporaryFolder(system.path, now)), text(system.path));
  // The cleaning moves to the fallback folder as well: 9 days is past the limit.
  EXPECT_FALSE(platform::pathExists(child(system.path, "vanOld.TMP")));
  platform::removeFile(child(system.path, "Vanto"));
}

TEST(TempFolder, NamesAreThePrefixHexadecimalDigitsAndTMPAndNewFilesAreUnique) {
  ScratchFolder folder;
  std::set<std::uint32_t> numbers;
  for (int i = 0; i < 20; ++i) {
    const std::uint32_t n = platform::createTempFileName(folder.path, u"~dbf");
    ASSERT_NE(n, 0u);
    ASSERT_LE(n, 0xFFFFu);
    // Files of earlier rounds still exist, so a repeated number would mean a name already taken.
    ASSERT_TRUE(numbers.insert(n).second);
    const std::u16string name = platform::composeTempFileName(folder.path, u"~dbf", n);
    ASSERT_TRUE(platform::pathExists(name)) << text(name);
    std::string leaf = text(name.substr(folder.path.size() + 1));
    // Letter case is evened out before the comparison, which is about prefix and digits.
    for (char& c : leaf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char expected[32];
    // Three characters of the prefix "~dbf" remain, and the number has no leading zeros: 0x1A2B
    // gives "~DB1A2B.TMP", 10 gives "~DBA.TMP".
    std::snprintf(expected, sizeof expected, "~DB%X.TMP", n);
    EXPECT_EQ(leaf, expected);
  }
  // Composing creates nothing.
  EXPECT_FALSE(platform::pathExists(platform::composeTempFileName(folder.path, u"van", 0xBEEF)));
}

TEST(TempFolder, ATempFileIsDeletedWithItsHandle) {
  std::u16string path;
  {
    platform::TempFile file;
    ASSERT_NE(file.uniqueNumber(), 0u);
    // Copied out, because the path is needed after file is gone.
    path = file.path();
    // rfind with position 0 matches at the start only, so this asks whether path begins with the
    // engine's folder.
    EXPECT_EQ(text(path).rfind(text(platform::engineTemporaryFolder()), 0), 0u);
    EXPECT_TRUE(platform::pathExists(path));
  }
  EXPECT_FALSE(platform::pathExists(path));
}

}  // namespace
}  // namespace vanto::filedb
