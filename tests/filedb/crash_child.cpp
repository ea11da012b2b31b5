// A process for the crash tests and the kill test: runs the crash workload and is ended at its Nth change to a
// file (the fault seam ends it as a kill would), or checks a file that such a process left.
//
//   test_filedb_crash_child run 32|64 log|log-large|flush FILE TRANSACTIONS CRASH_AT CUT PROGRESS
//       log-large: with a log, every commit is a large one (it logs only the bytes that changed in the pages the
//       log can rebuild). CRASH_AT 0: never ended; CUT 1: the write at CRASH_AT is cut in half. After the open, "opened", and after
//       each commit that returned, "committed T" is appended to the file PROGRESS (outside the engine, so it is no
//       change the seam counts).
//   test_filedb_crash_child verify 32|64 FILE TRANSACTIONS LAST
//       exit 0 when FILE holds the state after transaction LAST or the next one, 1 with a message otherwise.
//   test_filedb_crash_child trace 32|64 new|existing FILE TRANSACTIONS TRACE [large]
//       runs the workload with a log to its end (on an existing file: opened, not created; closed and opened again
//       after the first transaction; with large, every commit a large one) and records every change to a file and to a name into TRACE, with a mark
//       after the open (0) and after each commit that returned (the power-loss test).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crash_workload.h"
#include "filedb/journal.h"
#include "platform/fault_injection.h"
#include "platform/power_loss_trace.h"
#include "platform/text.h"

namespace {

using namespace vanto::filedb;

template <class T>
int run(const std::u16string& path, bool withLog, std::uint32_t transactions, const char* progress) {
  std::FILE* out = std::fopen(progress, "ab");
  if (!out) return 2;
  const bool ok = crash::runWorkload<T>(path, withLog, transactions, [out](std::uint32_t t) {
    if (t == 0)
      std::fprintf(out, "opened\n");
    else
      std::fprintf(out, "committed %u\n", t);
    std::fflush(out);
  });
  vanto::platform::faults::disarm();
  std::fprintf(out, ok ? "closed\n" : "failed\n");
  std::fclose(out);
  return ok ? 0 : 1;
}

template <class T>
int trace(const std::u16string& path, bool existing, std::uint32_t transactions, const std::u16string& tracePath) {
  namespace powerloss = vanto::platform::powerloss;
  if (!powerloss::start(tracePath)) return 2;
  const bool ok = crash::runWorkload<T>(
      path, true, transactions, [](std::uint32_t t) { powerloss::mark(t); }, existing, true);
  powerloss::stop();
  return ok ? 0 : 1;
}

template <class T>
int verify(const std::u16string& path, std::uint32_t transactions, std::uint32_t last) {
  const std::string problem = crash::verifyFile<T>(path, last, transactions);
  if (problem.empty()) return 0;
  std::fprintf(stderr, "%s\n", problem.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const bool wide = argc > 2 && std::string(argv[2]) == "64";
  if (command == "run" && argc == 9) {
    const std::string mode = argv[3];
    const bool withLog = mode == "log" || mode == "log-large";
    if (mode == "log-large") Journal::setLargeCommitPages(0);
    const std::u16string path = vanto::platform::fromUtf8(argv[4]);
    const auto transactions = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    vanto::platform::faults::armCrash(std::strtoull(argv[6], nullptr, 10), std::string(argv[7]) == "1");
    return wide ? run<std::uint64_t>(path, withLog, transactions, argv[8])
                : run<std::uint32_t>(path, withLog, transactions, argv[8]);
  }
  if (command == "trace" && (argc == 7 || (argc == 8 && std::string(argv[7]) == "large"))) {
    if (argc == 8) Journal::setLargeCommitPages(0);
    const bool existing = std::string(argv[3]) == "existing";
    const std::u16string path = vanto::platform::fromUtf8(argv[4]);
    const auto transactions = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    const std::u16string tracePath = vanto::platform::fromUtf8(argv[6]);
    return wide ? trace<std::uint64_t>(path, existing, transactions, tracePath)
                : trace<std::uint32_t>(path, existing, transactions, tracePath);
  }
  if (command == "verify" && argc == 6) {
    const std::u16string path = vanto::platform::fromUtf8(argv[3]);
    const auto transactions = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const auto last = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    return wide ? verify<std::uint64_t>(path, transactions, last) : verify<std::uint32_t>(path, transactions, last);
  }
  std::fprintf(stderr,
               "usage: test_filedb_crash_child run 32|64 log|log-large|flush FILE TRANSACTIONS CRASH_AT CUT PROGRESS\n"
               "       test_filedb_crash_child verify 32|64 FILE TRANSACTIONS LAST\n"
               "       test_filedb_crash_child trace 32|64 new|existing FILE TRANSACTIONS TRACE [large]\n");
  return 2;
}
