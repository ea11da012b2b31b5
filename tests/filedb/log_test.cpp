// The log of pending changes: what fetch, iteration, commit, rollback and close see and keep, where the log lives,
// and the failures that must not lose what the caller committed.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/fault_injection.h"
#include "platform/temp_file.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::put;
using testing::readBytes;
using testing::ScratchPath;
using testing::text;

template <class T>
class Log : public ::testing::Test {};

TYPED_TEST_SUITE(Log, Variants);

// Gives nullopt for a failed fetch, which keeps a missing key apart from a key whose value is
// empty.
template <class T>
std::optional<std::string> valueOf(FileDB<T>& db, const std::string& key) {
  KeyData<T> k(key.data(), std::uint32_t(key.size()));
  if (!db.fetch(k)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(k.valueBytes), k.valueLength);
}

template <class T>
bool erase(FileDB<T>& db, const std::string& key) {
  KeyData<T> k(key.data(), std::uint32_t(key.size()));
  return db.remove(k);
}

// Each case: a main file holding "a" = "1" and "b" = "2" (committed), opened with a log; the steps run; then the
// state seen while open, and the main file after close (with or without commit) and reopening without log.
template <class T>
using Steps = void (*)(FileDB<T>&);

// One row of the table. whileOpen and afterClose differ when changes are still pending at a close
// that drops them, and closeCommits picks that close.
template <class T>
struct LogCase {
  const char* name;
  Steps<T> steps;
  std::map<std::string, std::string> whileOpen;  // what fetch and the iteration give before close
  std::map<std::string, std::string> afterClose;  // the main file after close(true) and reopening
  bool closeCommits = true;
};

// The lambdas capture nothing, so they convert to the function pointer type of steps, and each
// gets the open object from the test that runs the table. A failed ASSERT inside one leaves only
// that lambda; the runner goes on to its own checks.
template <class T>
std::vector<LogCase<T>> logCases() {
  using M = std::map<std::string, std::string>;
  return {
      {"store goes to the log, commit applies it", [](FileDB<T>& db) {
         ASSERT_TRUE(put(db, "c", "3"));
         ASSERT_TRUE(db.commit());
       }, M{{"a", "1"}, {"b", "2"}, {"c", "3"}}, M{{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"rollback drops what the log holds", [](FileDB<T>& db) {
         // An addition, an overwrite and a removal, so that each kind of pending change has to be
         // undone.
         ASSERT_TRUE(put(db, "c", "3"));
         ASSERT_TRUE(put(db, "a", "changed"));
         ASSERT_TRUE(erase(db, "b"));
         ASSERT_TRUE(db.rollback());
       }, M{{"a", "1"}, {"b", "2"}}, M{{"a", "1"}, {"b", "2"}}},
      {"close(false) drops the pending changes", [](FileDB<T>& db) {
         ASSERT_TRUE(put(db, "c", "3"));
         // The removal hides a while open, but the main file never receives it: b and c before
         // close, a and b after.
         ASSERT_TRUE(erase(db, "a"));
       }, M{{"b", "2"}, {"c", "3"}}, M{{"a", "1"}, {"b", "2"}}, false},
      {"close(true) commits", [](FileDB<T>& db) {
         ASSERT_TRUE(put(db, "c", "3"));
         ASSERT_TRUE(erase(db, "a"));
       }, M{{"b", "2"}, {"c", "3"}}, M{{"b", "2"}, {"c", "3"}}},
      {"the log's value shadows the main file's, once", [](FileDB<T>& db) {
         // Both files now hold a key a, so the iteration has to skip the main file's record and
         // report two keys in all, not three.
         ASSERT_TRUE(put(db, "a", "new"));
       }, M{{"a", "new"}, {"b", "2"}}, M{{"a", "new"}, {"b", "2"}}},
      {"an empty value is a value, not a removal", [](FileDB<T>& db) {
         ASSERT_TRUE(put(db, "a", ""));
         ASSERT_TRUE(put(db, "e", ""));
         ASSERT_TRUE(db.commit());
       }, M{{"a", ""}, {"b", "2"}, {"e", ""}}, M{{"a", ""}, {"b", "2"}, {"e", ""}}},
      {"a key only the log holds is removed from the log", [](FileDB<T>& db) {
         ASSERT_TRUE(put(db, "c", "3"));
         // The main file never had c, so after this the key is absent from both and the second
         // removal fails.
         ASSERT_TRUE(erase(db, "c"));
         EXPECT_FALSE(erase(db, "c"));
         EXPECT_EQ(db.errorCode(), KeyNotFound);
       }, M{{"a", "1"}, {"b", "2"}}, M{{"a", "1"}, {"b", "2"}}},
      {"a key removed in the log is absent: removing it again fails", [](FileDB<T>& db) {
         // The main file still holds a, so the log has to remember the removal; otherwise the
         // second erase would find the record and succeed.
         ASSERT_TRUE(erase(db, "a"));
         EXPECT_FALSE(erase(db, "a"));
         EXPECT_EQ(db.errorCode(), KeyNotFound);
         EXPECT_FALSE(erase(db, "never"));
         EXPECT_EQ(db.errorCode(), KeyNotFound);
       }, M{{"b", "2"}}, M{{"b", "2"}}},
      {"a removed key stored again is back", [](FileDB<T>& db) {
         // Follows one key through the main file: the first commit leaves it as "again", the
         // second removes it, and "third" is pending until close(true) commits it.
         ASSERT_TRUE(erase(db, "a"));
         ASSERT_TRUE(put(db, "a", "again"));
         ASSERT_TRUE(db.commit());
         ASSERT_TRUE(erase(db, "a"));
         ASSERT_TRUE(db.commit());
         ASSERT_TRUE(put(db, "a", "third"));
       }, M{{"a", "third"}, {"b", "2"}}, M{{"a", "third"}, {"b", "2"}}},
      {"commit after rollback applies only what came after", [](FileDB<T>& db) {
         // x must be missing from the later commit, so rollback has to leave an empty log that
         // accepts new changes.
         ASSERT_TRUE(put(db, "x", "dropped"));
         ASSERT_TRUE(db.rollback());
         ASSERT_TRUE(put(db, "y", "kept"));
         ASSERT_TRUE(db.commit());
         ASSERT_TRUE(db.commit());  // an empty log commits too
       }, M{{"a", "1"}, {"b", "2"}, {"y", "kept"}}, M{{"a", "1"}, {"b", "2"}, {"y", "kept"}}},
  };
}

TYPED_TEST(Log, CasesOfPendingAndCommittedState) {
  using T = TypeParam;
  for (const LogCase<T>& c : logCases<T>()) {
    SCOPED_TRACE(c.name);
    ScratchPath path("cases");
    {
      FileDB<T> db(4096);
      ASSERT_TRUE(db.open(path.path(), CreateNew, false));
      ASSERT_TRUE(put(db, "a", "1"));
      ASSERT_TRUE(put(db, "b", "2"));
      ASSERT_TRUE(db.close(true));
    }
    FileDB<T> db(4096);
    ASSERT_TRUE(db.open(path.path(), OpenExisting, true));
    ASSERT_NE(db.log(), nullptr);
    c.steps(db);
    EXPECT_EQ(testing::allRecords(db), c.whileOpen);
    // Single fetches must agree with the iteration above, also for keys that a case never stored
    // or has removed, where nullopt is expected.
    for (const char* k : {"a", "b", "c", "e", "x", "y"}) {
      const auto it = c.whileOpen.find(k);
      EXPECT_EQ(valueOf(db, k), it == c.whileOpen.end() ? std::nullopt : std::optional<std::string>(it->second)) << k;
    }
    ASSERT_TRUE(db.close(c.closeCommits));
    ASSERT_EQ(testing::findingsOf<T>(path.path()), "");
    // Without a log, so only what reached the main file can be seen.
    ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
    EXPECT_EQ(testing::allRecords(db), c.afterClose);
    ASSERT_TRUE(db.close(false));
  }
}

TYPED_TEST(Log, TheMainFileChangesOnlyAtCommit) {
  using T = TypeParam;
  ScratchPath path("untouched");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  ASSERT_TRUE(put(db, "main", "value"));
  ASSERT_TRUE(db.close(true));
  const std::vector<std::uint8_t> before = readBytes(path.path());

  ASSERT_TRUE(db.open(path.path(), OpenExisting, true));
  KeyData<T> k("main", 4);
  ASSERT_TRUE(db.remove(k));
  EXPECT_FALSE(db.fetch(k));
  EXPECT_EQ(db.errorCode(), KeyNotFound);
  // 500 values of 100 bytes are 50000 bytes, more than twelve blocks of 4096, so the log has to
  // take many blocks while the main file stays byte for byte the same.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(put(db, "pending" + std::to_string(i), std::string(100, 'p')));
  EXPECT_EQ(readBytes(path.path()), before);
  // FlushAfterChange is refused while a log is attached, without an error code.
  EXPECT_FALSE(db.setOption(FlushAfterChange, 1));
  // This is the code of the failed fetch above: neither the stores in between nor the refused
  // option has replaced it.
  EXPECT_EQ(db.errorCode(), KeyNotFound);
  EXPECT_FALSE(db.flushAfterChange());
  ASSERT_TRUE(db.commit());
  // Read before close, so it is the commit itself that must have written the file.
  EXPECT_NE(readBytes(path.path()), before);
  EXPECT_FALSE(valueOf(db, "main").has_value());
  EXPECT_EQ(valueOf(db, "pending499"), std::string(100, 'p'));
  ASSERT_TRUE(db.close(false));
  EXPECT_EQ(testing::findingsOf<T>(path.path()), "");
}

TYPED_TEST(Log, AddressKeysWriteTheirValueIntoTheLogAndCommitCarriesIt) {
  using T = TypeParam;
  ScratchPath path("address");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, true));
  KeyAddress<T> k("stream", 6, 100);
  ASSERT_TRUE(db.store(k, true));
  // With a log attached the space is reserved there, so the value must be written through k.owner;
  // the same address in db would mean another place.
  ASSERT_EQ(k.owner, db.log());
  ASSERT_EQ(k.valueLength, 100u);
  const std::string value(100, 'v');
  ASSERT_TRUE(k.owner->writeAt(k.valueAddress, 100, value.data()));
  KeyAddress<T> again("stream", 6);
  ASSERT_TRUE(db.fetch(again));
  EXPECT_EQ(again.owner, db.log());
  EXPECT_EQ(again.valueAddress, k.valueAddress);
  EXPECT_EQ(valueOf(db, "stream"), value);
  ASSERT_TRUE(db.commit());
  // The commit moves the value into the main file, so the owner and address from before it no
  // longer describe it and the key is fetched afresh.
  KeyAddress<T> committed("stream", 6);
  ASSERT_TRUE(db.fetch(committed));
  EXPECT_EQ(committed.owner, &db);
  std::string read(100, '\0');
  ASSERT_TRUE(db.readAt(committed.valueAddress, 100, read.data(), false));
  EXPECT_EQ(read, value);
  ASSERT_TRUE(db.close(false));
}

TYPED_TEST(Log, TheLogIsATemporaryFileOfTheVantoFolderAndGoesWithClose) {
  using T = TypeParam;
  ScratchPath path("where");
  FileDB<T> db(1024);
  ASSERT_TRUE(db.open(path.path(), CreateNew, true));
  ASSERT_NE(db.log(), nullptr);
  // Copied now because log() is null after close, when the path is needed once more.
  const std::string logPath = text(db.log()->fullPath());
  const std::string folder = text(platform::engineTemporaryFolder());
  ASSERT_EQ(logPath.compare(0, folder.size(), folder), 0) << logPath;
  const std::string name = logPath.substr(folder.size() + 1);
  // Three letters of prefix and four characters of extension make 7, so more than 7 leaves at
  // least one digit for the hex check below. In vanA3.tmp that check covers indexes 3 and 4.
  ASSERT_GT(name.size(), 7u);
  EXPECT_TRUE(name.compare(0, 3, "van") == 0 || name.compare(0, 3, "VAN") == 0) << name;
  std::string extension = name.substr(name.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(extension, ".TMP");
  for (std::size_t i = 3; i < name.size() - 4; ++i) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(name[i]))) << name;
  EXPECT_EQ(db.log()->blockSize(), db.blockSize());
  EXPECT_TRUE(platform::pathExists(db.log()->fullPath()));
  ASSERT_TRUE(put(db, "k", "v"));
  ASSERT_TRUE(db.rollback());
  EXPECT_TRUE(platform::pathExists(db.log()->fullPath()));  // emptied, made anew at the same path
  ASSERT_TRUE(db.close(true));
  EXPECT_EQ(db.log(), nullptr);
  EXPECT_FALSE(platform::pathExists(platform::fromUtf8(logPath)));
}

TYPED_TEST(Log, DestroyingAnObjectWithALogCommits) {
  using T = TypeParam;
  ScratchPath path("destroy");
  std::u16string logPath;
  {
    FileDB<T> db(4096);
    ASSERT_TRUE(db.open(path.path(), CreateNew, true));
    ASSERT_TRUE(put(db, "kept", "by the destructor"));
    // Kept outside the scope because the log object is gone with db.
    logPath = db.log()->fullPath();
  }
  EXPECT_FALSE(platform::pathExists(logPath));
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  EXPECT_EQ(valueOf(db, "kept"), "by the destructor");
  db.close(false);
}

// A commit whose changes do not reach the disk fails and keeps the log; the next commit applies it all.
TYPED_TEST(Log, ACommitThatCannotMakeItsChangesDurableFailsAndKeepsTheLog) {
  using T = TypeParam;
  // A fault in either step must fail the commit: data that could not be written, and data written
  // but not synced to the device.
  for (platform::faults::Point point : {platform::faults::Point::Sync, platform::faults::Point::Write}) {
    ScratchPath path("durable");
    FileDB<T> db(4096);
    ASSERT_TRUE(db.open(path.path(), CreateNew, true));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(put(db, "k" + std::to_string(i), "v" + std::to_string(i)));
    platform::faults::arm(point, 1);
    EXPECT_FALSE(db.commit());
    platform::faults::disarm();
    EXPECT_EQ(valueOf(db, "k7"), "v7");  // still pending in the log
    ASSERT_TRUE(db.commit());
    ASSERT_TRUE(db.close(false));
    ASSERT_EQ(testing::findingsOf<T>(path.path()), "");
    ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(valueOf(db, "k" + std::to_string(i)), "v" + std::to_string(i));
    ASSERT_TRUE(db.close(false));
  }
}

// close(true) drops the log after its commit: a commit that failed there is close's failure.
TYPED_TEST(Log, CloseReportsACommitThatFailed) {
  using T = TypeParam;
  ScratchPath path("close-fails");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, true));
  ASSERT_TRUE(put(db, "lost", "value"));
  platform::faults::arm(platform::faults::Point::Sync, 1);
  EXPECT_FALSE(db.close(true));
  platform::faults::disarm();
  // The object closes even though the result is false, so the caller cannot repeat the commit; the
  // log is gone with the change, and the sync error has to survive the rest of close.
  EXPECT_FALSE(db.isOpen());
  EXPECT_EQ(db.errorCode(), SyncFailed);
}

TYPED_TEST(Log, AFailedCommitChangesNothingAndCanBeRepeated) {
  using T = TypeParam;
  using platform::faults::Point;
  using Records = std::map<std::string, std::string>;
  // 2000 bytes need close to four blocks of 512; without growth the Grow fault would not be
  // reached and the commit would succeed.
  const std::string large(2000, 'L');  // grows the file
  const Records committed = {{"a", "1"}}, both = {{"a", "2"}, {"b", large}};
  struct Case {
    Point point;
    bool repeat;  // commit again once the device works, or close without commit
  };
  // Three fault points, each once with a repeated commit and once without, so that both the
  // retained log and the unchanged main file are checked.
  for (const Case c : {Case{Point::Write, true}, Case{Point::Write, false}, Case{Point::Sync, true},
                       Case{Point::Sync, false}, Case{Point::Grow, true}, Case{Point::Grow, false}}) {
    ScratchPath path("failed-commit");
    FileDB<T> db(512);
    ASSERT_TRUE(db.open(path.path(), CreateNew, true));
    ASSERT_TRUE(put(db, "a", "1"));
    // Makes the first value of a durable, so a failed commit has an older state to return to.
    ASSERT_TRUE(db.commit());
    ASSERT_TRUE(put(db, "a", "2"));
    ASSERT_TRUE(put(db, "b", large));
    platform::faults::arm(c.point, 1);
    EXPECT_FALSE(db.commit());
    platform::faults::disarm();
    // The log still holds the changes; the main file and what the object holds of it are as before the commit.
    EXPECT_EQ(testing::allRecords(db), both);
    if (c.repeat) EXPECT_TRUE(db.commit());
    // After a successful repeat nothing is pending; without the repeat this drops both changes,
    // and the file must still read a = 1.
    EXPECT_TRUE(db.close(false));
    EXPECT_TRUE(checkStructure<T>(path.path()).sound());
    FileDB<T> again(512);
    ASSERT_TRUE(again.open(path.path(), ReadOnly, false));
    EXPECT_EQ(testing::allRecords(again), c.repeat ? both : committed);
    again.close(false);
  }
}

TYPED_TEST(Log, AnOpenFileKeepsOtherEngineWritersOut) {
  using T = TypeParam;
  ScratchPath path("sharing");
  FileDB<T> writer(4096);
  ASSERT_TRUE(writer.open(path.path(), CreateNew, false));
  FileDB<T> second(4096);
  // Even a read-only open is refused while a writer has the file, which is why a test that needs a
  // second object on an open file gives it a copy.
  for (std::uint32_t mode : {std::uint32_t(OpenExisting), std::uint32_t(OpenAlways), std::uint32_t(ReadOnly)}) {
    EXPECT_FALSE(second.open(path.path(), mode, false)) << mode;
    EXPECT_EQ(second.errorCode(), OpenFailed) << mode;
  }
  ASSERT_TRUE(writer.close(true));
  // Readers share the file with each other, and keep writers out while they read.
  FileDB<T> reader(4096);
  ASSERT_TRUE(reader.open(path.path(), ReadOnly, false));
  ASSERT_TRUE(second.open(path.path(), ReadOnly, false));
  // Both readers are open here; the writer gets in only after they have closed, as the last open
  // shows.
  EXPECT_FALSE(writer.open(path.path(), OpenExisting, false));
  EXPECT_EQ(writer.errorCode(), OpenFailed);
  ASSERT_TRUE(second.close(false));
  ASSERT_TRUE(reader.close(false));
  ASSERT_TRUE(writer.open(path.path(), OpenExisting, false));
  ASSERT_TRUE(writer.close(false));
}

}  // namespace
}  // namespace vanto::filedb
