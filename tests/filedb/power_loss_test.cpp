// Power-loss test: a child process (test_filedb_crash_child trace) runs the crash workload with a log to its end
// and records, through the platform layer, every change to a file and to a name. For every change N of the run,
// this process then puts the files back to what the disk would hold had the power failed just before N (each
// file's content at its last sync; names as of the last folder sync, and separately under the rule where a synced
// file keeps its name), and once more with the first half of the write at N on disk too (a torn write). An
// opener must then find exactly a committed state, at least that of the last commit that returned (a new file is
// there, empty, once its open returned).
//
// What the disk holds at N depends only on the changes before it, so one recorded run stands for a run ended at
// each N. The test also drops syncs from the record (a commit that skips its sync, no folder sync at all) and
// requires the model to catch that engine: a check that cannot fail proves nothing.
// VANTO_CRASH_TRANSACTIONS sets the length of the run (3 by default; scripts/crash-test-long runs more).
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "child_temporary_folder.h"
#include "crash_workload.h"
#include "power_loss_model.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using powerloss::DiskModel;
using powerloss::NameRule;
using powerloss::Sabotage;
using testing::runChild;
using testing::ScratchPath;

std::uint32_t transactionCount() {
  const char* n = std::getenv("VANTO_CRASH_TRANSACTIONS");
  return n && *n ? static_cast<std::uint32_t>(std::strtoul(n, nullptr, 10)) : 3;
}

// A recorded run of the workload on a new file or on an existing (empty) one.
template <class T>
struct Recording {
  Recording(bool existing, std::uint32_t transactions, bool large = false)
      : existing(existing), transactions(transactions) {
    if (existing) {
      FileDB<T> db(512);
      EXPECT_TRUE(db.open(file.path(), CreateNew, false));
      EXPECT_TRUE(db.close(true));
      const std::vector<std::uint8_t> bytes = testing::readBytes(file.path());
      initial.assign(bytes.begin(), bytes.end());
    }
    const std::string bits = sizeof(T) == 4 ? "32" : "64";
    // The child's log and reorganisation copy lie in a folder of their own, so that the copy is renamed into
    // another folder (as where the system's temporary folder is not the database's), and other programs' files
    // in the shared temporary folder do not enter the record.
    const vanto::testing::ChildTemporaryFolder redirected(childTemporary.path());
    std::vector<std::string> args = {"trace", bits, existing ? "existing" : "new", platform::toUtf8(file.path()),
                                     std::to_string(transactions), platform::toUtf8(trace.path())};
    if (large) args.push_back("large");
    status = runChild(args);
    read = platform::powerloss::read(trace.path(), &records);
  }

  vanto::testing::ScratchFolder childTemporary;
  ScratchPath file{"power"};
  ScratchPath trace{"trace"};
  bool existing;
  std::uint32_t transactions;
  std::string initial;
  int status = -1;
  bool read = false;
  std::vector<platform::powerloss::Record> records;
};

struct Outcome {
  std::uint32_t points = 0;  // changes at which the power failed
  std::uint32_t torn = 0;    // of those, writes also tried torn
  std::uint32_t wrong = 0;   // states an opener found that are no committed state, or older than the last returned
  std::string first;         // the first of them
};

// Fails the power before every change of the recording (and after its last), puts the disk back, opens the file.
template <class T>
Outcome replay(const Recording<T>& run, NameRule rule, const Sabotage& sabotage) {
  DiskModel disk(rule, sabotage);
  if (run.existing) disk.existing(run.file.path(), run.initial);
  Outcome out;
  auto tryNow = [&](const platform::powerloss::Record* torn, std::size_t at) {
    std::string problem = disk.putBack(torn) ? std::string() : "the disk could not be put back";
    if (problem.empty())
      problem = crash::verifyFile<T>(run.file.path(), static_cast<std::uint32_t>(disk.lastMark()), run.transactions,
                                     run.existing || disk.marked());
    if (problem.empty()) return;
    if (++out.wrong == 1)
      out.first = problem + " (power lost before change record " + std::to_string(at) + (torn ? ", torn" : "") +
                  ", after commit " + std::to_string(disk.lastMark()) + ")";
  };
  for (std::size_t i = 0; i < run.records.size(); ++i) {
    const platform::powerloss::Record& r = run.records[i];
    if (DiskModel::isChange(r)) {
      ++out.points;
      tryNow(nullptr, i);
      if (r.event == platform::powerloss::Event::Write && r.bytes.size() > 1) {
        ++out.torn;
        tryNow(&r, i);
      }
    }
    disk.apply(r);
  }
  ++out.points;
  tryNow(nullptr, run.records.size());
  disk.clear();
  return out;
}

struct Rule {
  const char* name;
  NameRule rule;
};
const Rule kRules[] = {{"names at folder syncs", NameRule::FolderSync},
                       {"a synced file keeps its name", NameRule::SyncedFileKeepsName}};

template <class T>
class PowerLoss : public ::testing::Test {};

TYPED_TEST_SUITE(PowerLoss, Variants);

TYPED_TEST(PowerLoss, EveryCommitThatReturnedSurvivesAPowerLossAtAnyChange) {
  using T = TypeParam;
  struct Run {
    const char* file;
    bool existing;
    bool large;  // every commit a large one: it logs only the bytes that changed where the log rebuilds the rest
  };
  const Run runs[] = {{"new file", false, false},
                      {"existing file", true, false},
                      {"new file, large commits", false, true},
                      {"existing file, large commits", true, true}};
  for (const Run& r : runs) {
    const Recording<T> run(r.existing, transactionCount(), r.large);
    const char* file = r.file;
    ASSERT_EQ(run.status, 0) << file << ": the recorded run failed";
    ASSERT_TRUE(run.read) << file << ": the trace is cut short";
    for (const Rule& rule : kRules) {
      const Outcome o = replay(run, rule.rule, Sabotage{});
      EXPECT_EQ(o.wrong, 0u) << file << ", " << rule.name << ": " << o.first;
      EXPECT_GT(o.points, 20u) << file << ", " << rule.name;
      std::printf("[ power    ] %zu-bit, %s, %s: %u points (%u writes also torn), %u wrong states\n", sizeof(T) * 8,
                  file, rule.name, o.points, o.torn, o.wrong);
    }
  }
}

// The same replay of an engine that leaves out a sync must find wrong states.
TYPED_TEST(PowerLoss, AnEngineThatSkipsASyncIsCaught) {
  using T = TypeParam;
  struct Case {
    const char* name;
    bool existing;
    NameRule rule;
    Sabotage sabotage;
    bool large = false;
  };
  const Case cases[] = {
      {"commits skip the journal's sync, new file", false, NameRule::SyncedFileKeepsName, {false, u"-journal"}},
      {"commits skip the journal's sync, existing file", true, NameRule::SyncedFileKeepsName, {false, u"-journal"}},
      {"large commits skip the journal's sync, existing file", true, NameRule::SyncedFileKeepsName,
       {false, u"-journal"}, true},
      {"no folder sync, new file", false, NameRule::FolderSync, {true, {}}},
      {"no folder sync, existing file", true, NameRule::FolderSync, {true, {}}},
  };
  for (const Case& c : cases) {
    const Recording<T> run(c.existing, transactionCount(), c.large);
    ASSERT_EQ(run.status, 0) << c.name;
    ASSERT_TRUE(run.read) << c.name;
    const Outcome o = replay(run, c.rule, c.sabotage);
    EXPECT_GT(o.wrong, 0u) << c.name;
    std::printf("[ power    ] %zu-bit, %s: %u of %u points wrong\n", sizeof(T) * 8, c.name, o.wrong,
                o.points + o.torn);
  }
}

}  // namespace
}  // namespace vanto::filedb
