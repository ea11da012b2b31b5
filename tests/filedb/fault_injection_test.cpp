// Fault injection: a fixed workload (stores, removes, commits through a log, a reorganisation) runs once for every N,
// with the Nth write, growth, sync, rename or folder sync of the process failing, and the device failing from then on.
// At each N the failing operation reports failure, nothing crashes or hangs, and after the next opener has applied what
// the journal beside the file holds, the structural check passes and every record committed before the failure is there
// with its value, the failing commit whole or absent. The counts of each outcome are printed; the last two (damage, a
// torn record) must stay 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "filedb/journal.h"
#include "filedb/structure_check.h"
#include "platform/fault_injection.h"
#include "platform/filesystem.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using platform::faults::Point;
using testing::put;
using testing::readBytes;
using testing::ScratchPath;
using testing::writeBytes;

using Records = std::map<std::string, std::string>;

struct Outcome {
  bool failureSeen = false;      // an operation of the workload reported failure
  Records committed;             // the state of the last commit that succeeded
  Records attempted;             // what the transaction under way when the fault came would have made
  std::u16string log;            // the log's file, which a failing device may keep the engine from removing
};

template <class T>
bool erase(FileDB<T>& db, const std::string& key) {
  KeyData<T> k(key.data(), std::uint32_t(key.size()));
  return db.remove(k);
}

// The workload: batches of changes, each committed; a reorganisation after the second. Stops at the first
// operation that reports failure, then closes without commit (the device still failing).
template <class T>
Outcome runWorkload(const std::u16string& path, const Records& start) {
  Outcome o;
  o.committed = start;
  FileDB<T> db(512);
  if (!db.open(path, OpenExisting, true)) {
    o.failureSeen = true;
    return o;
  }
  Records state = start;
  auto stop = [&] {
    o.failureSeen = true;
    o.attempted = state;
    if (db.log()) o.log = db.log()->fullPath();
    db.close(false);
    return o;
  };
  for (int batch = 0; batch < 4; ++batch) {
    for (int i = 0; i < 12; ++i) {
      const std::string key = "key" + std::to_string((batch * 7 + i * 5) % 40);
      const std::string value(std::size_t((batch * 31 + i * 17) % 150), char('a' + batch));
      if (!put(db, key, value)) return stop();
      state[key] = value;
    }
    for (int i = 0; i < 4; ++i) {
      const std::string key = "key" + std::to_string((batch * 11 + i * 9) % 40);
      if (state.count(key) == 0) continue;
      if (!erase(db, key)) return stop();
      state.erase(key);
    }
    if (!db.commit()) return stop();
    o.committed = state;
    if (batch == 1 && !db.reorganize()) return stop();
  }
  if (db.log()) o.log = db.log()->fullPath();
  if (!db.close(true)) o.failureSeen = true;
  return o;
}

template <class T>
Records contents(const std::u16string& path, bool* opened) {
  Records all;
  FileDB<T> db(512);
  *opened = db.open(path, ReadOnly, false);
  if (!*opened) return all;
  all = testing::allRecords(db);
  db.close(false);
  return all;
}

struct Counts {
  int points = 0;       // values of N at which the fault came
  int intact = 0;       // sound, and every committed record there with its value
  int damaged = 0;      // the check reports damage
  int torn = 0;         // sound, but a record that the failing commit was changing is torn or gone
  int absorbed = 0;     // nothing reported failure, and the file holds every change
};

template <class T>
Counts injectAt(Point point, const char* name) {
  ScratchPath base("base");
  ScratchPath work("work");
  Records start;
  {
    FileDB<T> db(512);
    EXPECT_TRUE(db.open(base.path(), CreateNew, false));
    for (int i = 0; i < 40; i += 2) {
      const std::string key = "key" + std::to_string(i);
      const std::string value(std::size_t(i * 3), 's');
      EXPECT_TRUE(put(db, key, value));
      start[key] = value;
    }
    EXPECT_TRUE(db.close(true));
  }
  const std::vector<std::uint8_t> baseBytes = readBytes(base.path());
  Counts counts;
  for (std::uint64_t n = 1;; ++n) {
    // A journal belongs to the bytes it was written for: a file put back from elsewhere goes without one.
    Journal::discard(Journal::pathFor(work.path()));
    EXPECT_TRUE(writeBytes(work.path(), baseBytes));
    platform::faults::arm(point, n);
    const Outcome o = runWorkload<T>(work.path(), start);
    const std::uint64_t seen = platform::faults::seen();
    platform::faults::disarm();
    if (!o.log.empty()) platform::removeFile(o.log);
    if (seen < n) {
      // The workload has fewer operations of this kind than n: it ran clean, and the loop is done.
      EXPECT_FALSE(o.failureSeen) << name << " " << n;
      break;
    }
    ++counts.points;
    // The next opener for writing puts right what the failing device left half done (a journal still valid).
    if (Journal::waitsForRecovery(work.path())) {
      FileDB<T> next(512);
      EXPECT_TRUE(next.open(work.path(), OpenExisting, false)) << name << " " << n;
      next.close(false);
      EXPECT_FALSE(Journal::waitsForRecovery(work.path())) << name << " " << n;
    }
    const StructureReport report = checkStructure<T>(work.path());
    if (!report.sound()) {
      ++counts.damaged;
      EXPECT_TRUE(o.failureSeen) << name << " " << n << ": damage after a workload that reported no failure";
      continue;
    }
    bool opened = false;
    const Records found = contents<T>(work.path(), &opened);
    EXPECT_TRUE(opened) << name << " " << n;
    if (!o.failureSeen) {
      // Nothing failed: the fault met a step with a fallback (a spill of the free-region list that can wait, the
      // first flush of a log made anew, close's last flush), and every change must then be complete.
      EXPECT_EQ(found, o.committed) << name << " " << n << ": the fault came, nothing reported it, and data differ";
      ++counts.absorbed;
      continue;
    }
    // Keys that the transaction under way when the fault came was changing: a commit may have reached the file in
    // part, so each holds its committed or its attempted state, unless a record write in place tore it (the format
    // keeps no journal and no checksum, so neither the engine nor the check can tell).
    bool torn = false;
    for (const auto& [key, value] : o.committed) {
      const auto it = found.find(key);
      const auto attempted = o.attempted.find(key);
      const bool touched = o.failureSeen && !o.attempted.empty() &&
                           (attempted == o.attempted.end() || attempted->second != value);
      if (it != found.end() && it->second == value) continue;
      if (touched) {
        const bool asAttempted = attempted == o.attempted.end() ? it == found.end()
                                                                : it != found.end() && it->second == attempted->second;
        if (!asAttempted) torn = true;
        continue;
      }
      ADD_FAILURE() << name << " " << n << ": committed " << key << " lost, and the failing commit did not change it";
    }
    if (torn) {
      ++counts.torn;
      continue;
    }
    ++counts.intact;
  }
  std::printf("[ fault    ] %s, %zu-bit: %d points: %d reported, sound, every committed record there; %d absorbed by a "
              "fallback, every change there; %d damage reported by the check; %d sound, but a record that the failing "
              "commit was changing torn or gone\n",
              name, sizeof(T) * 8, counts.points, counts.intact, counts.absorbed, counts.damaged, counts.torn);
  return counts;
}

template <class T>
class FaultInjection : public ::testing::Test {};

TYPED_TEST_SUITE(FaultInjection, Variants);

TYPED_TEST(FaultInjection, EveryFailingWriteGrowthSyncRenameAndFolderSyncIsReportedAndLosesNothingCommitted) {
  using T = TypeParam;
  const Counts writes = injectAt<T>(Point::Write, "write");
  const Counts growths = injectAt<T>(Point::Grow, "growth");
  const Counts syncs = injectAt<T>(Point::Sync, "sync");
  const Counts renames = injectAt<T>(Point::Rename, "rename");
  const Counts folderSyncs = injectAt<T>(Point::FolderSync, "folder sync");
  EXPECT_GT(writes.points, 50);
  EXPECT_GT(growths.points, 5);
  EXPECT_GT(syncs.points, 4);
  EXPECT_GE(renames.points, 1);
  EXPECT_GE(folderSyncs.points, 2);  // the first commit on each journal, the reorganisation's rename
  for (const Counts& c : {writes, growths, syncs, renames, folderSyncs}) {
    EXPECT_EQ(c.damaged, 0);
    EXPECT_EQ(c.torn, 0);
  }
  ::testing::Test::RecordProperty("write_points", writes.points);
  ::testing::Test::RecordProperty("write_damaged", writes.damaged);
}

}  // namespace
}  // namespace vanto::filedb
