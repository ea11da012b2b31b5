// Reorganisation on request, at a flush of a mostly free file and at the close of a changed legacy-hash file; the
// replacement that leaves either the old or the new file; and the trace file.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/fault_injection.h"
#include "platform/temp_file.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::put;
using testing::readBytes;
using testing::ScratchPath;

template <class T>
class Reorganize : public ::testing::Test {};

TYPED_TEST_SUITE(Reorganize, Variants);

template <class T>
std::map<std::string, std::string> fillAndThin(FileDB<T>& db, int records) {
  std::map<std::string, std::string> kept;
  for (int i = 0; i < records; ++i) {
    const std::string k = "record" + std::to_string(i);
    const std::string v(std::size_t(20 + i % 200), char('a' + i % 26));
    EXPECT_TRUE(put(db, k, v));
    kept[k] = v;
  }
  for (int i = 0; i < records; i += 2) {
    const std::string k = "record" + std::to_string(i);
    if (i % 4 == 0 || i % 6 == 0) {
      KeyData<T> key(k.data(), std::uint32_t(k.size()));
      EXPECT_TRUE(db.remove(key));
      kept.erase(k);
    } else {
      EXPECT_TRUE(put(db, k, "shorter"));
      kept[k] = "shorter";
    }
  }
  return kept;
}

TYPED_TEST(Reorganize, ShrinksTheFileKeepsEveryRecordAndMakesOldAddressesStale) {
  using T = TypeParam;
  ScratchPath path("shrink");
  FileDB<T> db(4096);  // the file stays below 200 blocks: no automatic reorganisation in between
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  const std::map<std::string, std::string> kept = fillAndThin(db, 3000);
  ASSERT_TRUE(db.close(true));
  ASSERT_TRUE(db.open(path.path(), OpenExisting, true));  // a log is set aside and kept
  ASSERT_TRUE(db.setOption(ReorganizeRatio, 7));
  ASSERT_TRUE(put(db, "pending", "in the log"));
  KeyAddress<T> before("record1", 7);
  ASSERT_TRUE(db.fetch(before));
  ASSERT_EQ(before.ownerGeneration, db.generation());
  const T sizeBefore = db.fileSize();

  ASSERT_TRUE(db.reorganize());
  EXPECT_LT(db.fileSize(), sizeBefore);
  EXPECT_EQ(T(readBytes(path.path()).size()), db.fileSize());
  EXPECT_NE(before.ownerGeneration, db.generation());
  EXPECT_EQ(db.reorganizeRatio(), 7u);
  ASSERT_NE(db.log(), nullptr);
  std::map<std::string, std::string> expected = kept;
  expected["pending"] = "in the log";
  EXPECT_EQ(testing::allRecords(db), expected);
  ASSERT_TRUE(db.close(false));
  EXPECT_EQ(testing::findingsOf<T>(path.path()), "");
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  EXPECT_EQ(testing::allRecords(db), kept);
  // A file opened for reading is not rewritten.
  EXPECT_FALSE(db.reorganize());
  EXPECT_EQ(db.errorCode(), FileReadOnly);
  ASSERT_TRUE(db.close(false));
}

// At every instant the path holds the complete old file or the complete new one: a replacement that fails leaves
// the old file, open again, and no copy behind.
TYPED_TEST(Reorganize, AFailedReplacementLeavesTheOldFileOpen) {
  using T = TypeParam;
  ScratchPath path("replace");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  const std::map<std::string, std::string> kept = fillAndThin(db, 800);
  ASSERT_TRUE(db.commit());
  const std::vector<std::uint8_t> before = readBytes(path.path());
  platform::faults::arm(platform::faults::Point::Rename, 1);
  EXPECT_FALSE(db.reorganize());
  platform::faults::disarm();
  EXPECT_EQ(db.errorCode(), ReorganizeFailed);
  EXPECT_EQ(readBytes(path.path()), before);
  ASSERT_TRUE(db.isOpen());
  EXPECT_EQ(testing::allRecords(db), kept);
  ASSERT_TRUE(db.close(true));
}

TYPED_TEST(Reorganize, RemovesTheCopiesOfKilledReorganisationsAndNothingElse) {
  using T = TypeParam;
  const std::u16string folder = platform::temporaryFolder() + platform::kPathSeparator;
  char hex[8];
  auto copyPath = [&](unsigned k) {
    std::snprintf(hex, sizeof hex, "%X", 0x8000u + (unsigned(testing::processId()) * 4u + k) % 0x8000u);
    return folder + u"~db" + platform::fromUtf8(hex) + u".TMP";
  };
  // A copy that a killed reorganisation left; one that a reorganisation under way holds; a file of another program;
  // a copy just finished.
  const std::u16string abandoned = copyPath(0), held = copyPath(1), foreign = copyPath(2), recent = copyPath(3);
  for (const std::u16string& p : {abandoned, held, recent}) {
    FileDB<T> copy(512);
    ASSERT_TRUE(copy.open(p, CreateAlways, false));
    ASSERT_TRUE(put(copy, "k", "v"));
    ASSERT_TRUE(copy.close(true));
  }
  ASSERT_TRUE(testing::writeBytes(foreign, std::vector<std::uint8_t>(64, 0x41)));
  // Left an hour ago; the held one and the foreign one look as old.
  const std::uint64_t hourAgo = platform::currentFileTime() - 3600ull * 10000000;
  for (const std::u16string& p : {abandoned, held, foreign}) ASSERT_TRUE(platform::setLastWriteTime(p, hourAgo));
  FileDB<T> holder(512);
  ASSERT_TRUE(holder.open(held, OpenExisting, false));

  ScratchPath path("leftovers");
  FileDB<T> db(512);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  ASSERT_TRUE(put(db, "a", "b"));
  ASSERT_TRUE(db.reorganize());
  EXPECT_FALSE(platform::pathExists(abandoned));
  EXPECT_TRUE(platform::pathExists(held));
  EXPECT_TRUE(platform::pathExists(foreign));
  EXPECT_TRUE(platform::pathExists(recent));  // a finished copy about to be renamed into place looks so
  ASSERT_TRUE(db.close(true));
  ASSERT_TRUE(holder.close(false));
  for (const std::u16string& p : {held, foreign, recent}) platform::removeFile(p);
}

TYPED_TEST(Reorganize, AFlushReorganisesAFileOfMoreThan200BlocksOnceEnoughIsFree) {
  using T = TypeParam;
  using I = FileDBInternals<T>;
  ScratchPath path("automatic");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  // Take the free tail of block 4, then grow the file a block at a time: regions that no record references.
  ASSERT_NE(I::allocateRecord(db, 4096 - 28 - (sizeof(T) == 8 ? 12 : 0)), T(0));
  while (db.fileSize() < T(200 * 4096)) ASSERT_NE(I::allocateRecord(db, 4096), T(0));
  ASSERT_EQ(db.fileSize(), T(819200));
  const std::uint32_t generation = db.generation();
  I::setUsed(db, T(4096), T(819200 - 4096));
  ASSERT_TRUE(I::flush(db));
  EXPECT_EQ(db.generation(), generation) << "200 blocks are never reorganised";

  ASSERT_NE(I::allocateRecord(db, 4096), T(0));
  ASSERT_EQ(db.fileSize(), T(823296));
  I::setUsed(db, T(4096), T(274432));
  ASSERT_TRUE(I::flush(db));
  EXPECT_EQ(db.generation(), generation) << "free must exceed a third";
  I::setUsed(db, T(4096), T(274433));
  ASSERT_TRUE(I::flush(db));
  EXPECT_NE(db.generation(), generation);
  EXPECT_EQ(db.fileSize(), T(20480));
  ASSERT_TRUE(db.close(true));
  EXPECT_EQ(testing::findingsOf<T>(path.path()), "");
}

TYPED_TEST(Reorganize, ClosingAChangedLegacyHashFileConvertsItToTheCurrentHash) {
  using T = TypeParam;
  ScratchPath path("legacy");
  testing::makeLegacyHashFile<T>(path.path(), 300);
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), OpenExisting, false));
  ASSERT_EQ(db.hashMode(), LegacyHash);
  ASSERT_TRUE(db.close(true));  // unchanged: stays a legacy-hash file
  ASSERT_TRUE(db.open(path.path(), OpenExisting, false));
  ASSERT_EQ(db.hashMode(), LegacyHash);
  ASSERT_TRUE(put(db, "legacy7", "changed"));
  ASSERT_TRUE(db.close(true));
  EXPECT_EQ(testing::findingsOf<T>(path.path()), "");
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  EXPECT_EQ(db.hashMode(), CurrentHash);
  const std::map<std::string, std::string> all = testing::allRecords(db);
  EXPECT_EQ(all.size(), 300u);
  EXPECT_EQ(all.at("legacy7"), "changed");
  EXPECT_EQ(all.at("legacy299"), "legacy299");
  ASSERT_TRUE(db.close(false));
}

// The trace as text with "\n" line ends, whatever the platform wrote.
std::string traceOf(const std::u16string& path) {
  const std::vector<std::uint8_t> bytes = readBytes(path + u".trace");
  std::string text;
  for (std::uint8_t b : bytes)
    if (b != '\r') text += static_cast<char>(b);
  return text;
}

TYPED_TEST(Reorganize, TheTraceListsEveryKeyInItsExactLineForm) {
  using T = TypeParam;
  ScratchPath path("trace");
  platform::removeFile(path.path() + u".trace");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  ASSERT_TRUE(put(db, "abcde", "1234567"));
  ASSERT_TRUE(put(db, "abc", ""));
  ASSERT_TRUE(put(db, "abcdefgh", "xy"));
  ASSERT_TRUE(db.setOption(TraceFile, 1));
  const std::string block = traceOf(path.path());
  const std::string expectedLines[] = {
      "Key = 61626364 65, key size = 5, hash = 257dc0da, value size = 7\n",
      "Key = 616263, key size = 3, hash = 1d272c17, value size = 0\n",
      "Key = 61626364 65666768 , key size = 8, hash = ",
  };
  ASSERT_EQ(block.rfind("\nBegin of trace\n", 0), 0u) << block;
  for (const std::string& line : expectedLines) EXPECT_NE(block.find(line), std::string::npos) << line << block;
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 5);  // the empty line, the title, three records
  EXPECT_TRUE(db.setOption(TraceFile, 0));
  EXPECT_TRUE(db.setOption(TraceFile, 1));
  EXPECT_EQ(traceOf(path.path()), block + block);
  ASSERT_TRUE(db.close(true));
  platform::removeFile(path.path() + u".trace");
}

TYPED_TEST(Reorganize, ACommitWithTraceOnListsTheFileTheLogAndTheFileAgain) {
  using T = TypeParam;
  ScratchPath path("trace-commit");
  platform::removeFile(path.path() + u".trace");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, true));
  ASSERT_TRUE(db.setOption(TraceFile, 1));  // an empty listing
  ASSERT_TRUE(put(db, "abcde", "1234567"));
  const std::u16string logTrace = db.log()->fullPath() + u".trace";
  ASSERT_TRUE(db.commit());
  const std::string line = "Key = 61626364 65, key size = 5, hash = 257dc0da, value size = 7\n";
  EXPECT_EQ(traceOf(path.path()), "\nBegin of trace\n" + ("\nBegin of trace\n" + line) + ("\nBegin of trace\n" + line));
  EXPECT_EQ(traceOf(db.log()->fullPath()), "\nBegin of trace\n" + line);
  ASSERT_TRUE(db.close(false));
  platform::removeFile(path.path() + u".trace");
  platform::removeFile(logTrace);
}

}  // namespace
}  // namespace vanto::filedb
