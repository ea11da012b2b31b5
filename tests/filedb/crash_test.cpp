// Crash test: a child process (test_filedb_crash_child) runs the crash workload and is ended at its Nth change to
// a file (a write, growth, sync, rename or removal), for every N of the run, also with the write at N cut in half
// (what a power loss in the middle of it leaves), with a log and without; after each, this process opens the
// file and must find exactly a committed state: that of the last commit that returned, or of the one running.
// VANTO_CRASH_TRANSACTIONS sets the length of the run (3 by default; scripts/crash-test-long runs more).
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "crash_workload.h"
#include "filedb/journal.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::ScratchPath;

std::string childProgram() {
#ifdef _WIN32
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + "test_filedb_crash_child.exe";
#else
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return dir.substr(0, dir.find_last_of('/') + 1) + "test_filedb_crash_child";
#endif
}

// Runs the child to its end or its crash; the exit status (a crash: not 0).
int runChild(const std::vector<std::string>& args) {
  const std::string program = childProgram();
#ifdef _WIN32
  std::string line = "\"" + program + "\"";
  for (const std::string& a : args) line += " \"" + a + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
#else
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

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
  bool withLog;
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
  const Case cases[] = {
      {"log", true, false}, {"log, write cut in half", true, true},
      {"no log", false, false}, {"no log, write cut in half", false, true}};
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
      runChild({"run", bits, c.withLog ? "log" : "flush", dbPath, std::to_string(transactions), std::to_string(n),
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
