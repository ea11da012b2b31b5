// Crash test: a child process (test_filedb_crash_child) runs the crash workload and is ended at its Nth change to a
// file (a write, growth, sync, rename, removal or folder sync), for every N of the run, also with the write at N cut in
// half (what a power loss in the middle of it leaves), with a log and without; after each, this process opens the file
// and must find exactly a committed state: that of the last commit that returned, or of the one running.
// VANTO_CRASH_TRANSACTIONS sets the length of the run (3 by default; scripts/crash-test-long runs more).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "child_temporary_folder.h"
#include "crash_workload.h"
#include "filedb/journal.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::runChild;
using testing::ScratchPath;

struct Progress {
  std::uint32_t committed = 0;
  bool closed = false;
};

Progress readProgress(const std::string& path) {
  Progress p;
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word == "committed") in >> p.committed;
    if (word == "closed") p.closed = true;
  }
  return p;
}

std::uint32_t setting(const char* name, std::uint32_t otherwise) {
  const char* n = std::getenv(name);
  return n && *n ? static_cast<std::uint32_t>(std::strtoul(n, nullptr, 10)) : otherwise;
}

// Under Wine a process takes some 50 times longer to start: the test command there ends the child at every
// fourth change (all of them with VANTO_CRASH_STEP=1, as scripts/crash-test-long sets it).
#ifdef _WIN32
constexpr std::uint32_t kDefaultStep = 4;
#else
constexpr std::uint32_t kDefaultStep = 1;
#endif

struct Case {
  const char* name;
  const char* mode;  // log, log-large (every commit a large one) or flush
  bool cut;
};

template <class T>
class Crash : public ::testing::Test {};

TYPED_TEST_SUITE(Crash, Variants);

TYPED_TEST(Crash, EndedAtAnyChangeTheNextOpenerFindsACommittedState) {
  using T = TypeParam;
  const std::string bits = sizeof(T) == 4 ? "32" : "64";
  const std::uint32_t transactions = setting("VANTO_CRASH_TRANSACTIONS", 3);
  const std::uint32_t step = std::max<std::uint32_t>(1, setting("VANTO_CRASH_STEP", kDefaultStep));
  const Case cases[] = {{"log", "log", false},
                        {"log, write cut in half", "log", true},
                        {"log, large commits", "log-large", false},
                        {"log, large commits, write cut in half", "log-large", true},
                        {"no log", "flush", false},
                        {"no log, write cut in half", "flush", true}};
  const vanto::testing::ScratchFolder childTemporary;  // takes the logs and copies that the ended children leave
  const vanto::testing::ChildTemporaryFolder redirected(childTemporary.path());
  for (const Case& c : cases) {
    ScratchPath db("crash");
    ScratchPath progress("progress");
    const std::string dbPath = platform::toUtf8(db.path());
    const std::string progressPath = platform::toUtf8(progress.path());
    std::uint32_t points = 0;
    for (std::uint64_t n = 1;; n += step) {
      platform::removeFile(db.path());
      Journal::discard(Journal::pathFor(db.path()));
      platform::removeFile(progress.path());
      runChild({"run", bits, c.mode, dbPath, std::to_string(transactions), std::to_string(n),
                c.cut ? "1" : "0", progressPath});
      const Progress p = readProgress(progressPath);
      if (p.closed) break;  // the run has fewer changes than n
      ++points;
      const std::string problem = crash::verifyFile<T>(db.path(), p.committed, transactions);
      EXPECT_EQ(problem, "") << c.name << ", ended at change " << n << " after commit " << p.committed;
      ASSERT_LT(n, 5000u) << c.name << ": the run never ends";
    }
    EXPECT_GT(points * step, 20u) << c.name;
    const std::string which = step == 1 ? "every change" : "every " + std::to_string(step) + "th change";
    std::printf("[ crash    ] %s-bit, %s: ended at %u changes (%s of the run), a committed state found after each\n",
                bits.c_str(), c.name, points, which.c_str());
    Journal::discard(Journal::pathFor(db.path()));
  }
}

}  // namespace
}  // namespace vanto::filedb
