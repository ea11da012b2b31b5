// Load test: W writer and R reader processes on one database file, killed at random moments and started again.
//
// Every transaction of a writer moves the 16 keys k00..k15 to the next generation together (value: generation and a
// nonce new for each transaction) and stores the history record h<generation> with the same nonce; now and then it
// stores or removes a filler record (so that the file grows and frees space: flushes reorganise it by themselves),
// rolls back, closes and opens again, or calls reorganize. After a commit that returned success it appends
// "c GENERATION NONCE" to its report. Readers open read-only, read every record by iteration and the 16 keys by
// fetch, and check that the keys agree, that the history record of their generation is there, and that the
// generation never goes back. Any error other than the sharing refusal (1006) at open is a failure ("F ...").
// The final check opens the file for writing and requires every reported commit to be there (its history record
// with its nonce: a commit lost or applied twice by two writers breaks it), the 16 keys to agree, every history
// record up to their generation, and no journal left after its close.
//
//   test_filedb_load run [--seconds S] [--writers W] [--readers R] [--bits 32|64] [--logs mixed|log|nolog]
//                        [--kill-ms K] [--broken] [--expect-failures] [--large-commits] [--db PATH]
//       the load test; K: mean interval between kills (0: none). --broken: the writers commit half a transaction
//       first, close and open again, then commit the rest; with --expect-failures the run must find failures.
//       --large-commits: every commit with a log is a large one (it logs only the bytes it changed in the pages
//       its log can rebuild).
//   test_filedb_load dead-writer [--rounds N] [--readers R] [--bits 32|64]
//       each round: a writer commits and dies with the file open (its journal left), then R readers and a writer
//       start at once with one open each: every open succeeds or is refused with 1006, and the file is sound after.
//   test_filedb_load writer|reader|once-writer|once-reader ...: the processes the two above start.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "child_temporary_folder.h"
#include "scratch_folder.h"
#include "filedb/file_db.h"
#include "filedb/journal.h"
#include "platform/filesystem.h"
#include "platform/text.h"

namespace {

using namespace vanto;
using namespace vanto::filedb;
using vanto::filedb::testing::ChildProcess;
using vanto::filedb::testing::thisProgram;

constexpr int kKeys = 16;
constexpr int kFillers = 48;
constexpr std::uint32_t kBlockSize = 512;
constexpr std::uint32_t kRefused = 1006;

void pause(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool exists(const std::string& path) { return platform::pathExists(platform::fromUtf8(path)); }

// The processes of a round start one after the other (under Wine slowly): each waits for the go of the driver.
void waitForGo(const std::string& go) {
  for (int i = 0; i < 30000 && !exists(go); ++i) pause(1);
}

// A report file: one line per event, flushed at once, so that a kill loses at most the line being written.
class Report {
 public:
  explicit Report(const std::string& path) : out_(std::fopen(path.c_str(), "ab")) {}
  ~Report() {
    if (out_) std::fclose(out_);
  }
  void line(const std::string& text) {
    if (!out_) return;
    std::fputs((text + "\n").c_str(), out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

std::string keyName(int i) {
  char k[4] = {'k', char('0' + i / 10), char('0' + i % 10), 0};
  return k;
}

struct Generation {
  std::uint32_t number = 0;
  std::uint32_t nonce = 0;
  bool operator==(const Generation& o) const { return number == o.number && nonce == o.nonce; }
};

std::string pack(const Generation& g) {
  std::string v(8, '\0');
  std::memcpy(&v[0], &g.number, 4);
  std::memcpy(&v[4], &g.nonce, 4);
  return v;
}

bool unpack(const std::string& v, Generation* g) {
  if (v.size() != 8) return false;
  std::memcpy(&g->number, v.data(), 4);
  std::memcpy(&g->nonce, v.data() + 4, 4);
  return true;
}

template <class T>
std::string describe(FileDB<T>& db, const char* what) {
  std::u16string text;
  const std::uint32_t code = db.errorText(text, false);
  return std::string(what) + " " + std::to_string(code) + " " + platform::toUtf8(text);
}

template <class T>
bool put(FileDB<T>& db, const std::string& key, const std::string& value) {
  KeyData<T> k(reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<std::uint32_t>(key.size()),
               reinterpret_cast<const std::uint8_t*>(value.data()), static_cast<std::uint32_t>(value.size()));
  return db.store(k, true);
}

// 1: found (value filled), 0: not there, -1: failed.
template <class T>
int get(FileDB<T>& db, const std::string& key, std::string* value) {
  KeyData<T> k(reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<std::uint32_t>(key.size()));
  if (db.fetch(k)) {
    value->assign(reinterpret_cast<const char*>(k.valueBytes), k.valueLength);
    return 1;
  }
  return db.errorCode() == 1021 ? 0 : -1;
}

// What a whole file holds: the 16 keys and the history records.
struct Contents {
  std::map<std::string, std::string> records;
  std::string problem;  // empty when the invariant holds
  Generation current;
};

template <class T>
Contents readAll(FileDB<T>& db) {
  Contents c;
  KeyData<T> key;
  bool more = db.firstKey(key);
  for (; more; more = db.nextKey(key))
    c.records[std::string(reinterpret_cast<const char*>(key.keyBytes), key.keyLength)] =
        std::string(reinterpret_cast<const char*>(key.valueBytes), key.valueLength);
  if (db.errorCode() != 1020) {
    c.problem = describe(db, "iteration");
    return c;
  }
  int present = 0;
  for (int i = 0; i < kKeys; ++i) {
    auto it = c.records.find(keyName(i));
    if (it == c.records.end()) continue;
    ++present;
    Generation g;
    if (!unpack(it->second, &g)) {
      c.problem = "bad value of " + keyName(i);
      return c;
    }
    if (i == 0) c.current = g;
    else if (!(g == c.current)) {
      c.problem = "keys disagree: k00 at " + std::to_string(c.current.number) + ", " + keyName(i) + " at " +
                  std::to_string(g.number);
      return c;
    }
    std::string fetched;
    if (get(db, keyName(i), &fetched) != 1 || fetched != it->second) {
      c.problem = "fetch of " + keyName(i) + " differs from the walk";
      return c;
    }
  }
  if (present != 0 && present != kKeys) {
    c.problem = std::to_string(present) + " of the 16 keys there";
    return c;
  }
  if (c.current.number != 0) {
    auto h = c.records.find("h" + std::to_string(c.current.number));
    Generation hg;
    if (h == c.records.end() || !unpack(h->second, &hg) || !(hg == c.current))
      c.problem = "history record of generation " + std::to_string(c.current.number) + " missing or other";
  }
  return c;
}

struct WorkerOptions {
  std::string db;
  std::string report;
  std::string stop;
  unsigned seed = 1;
  bool withLog = true;
  bool broken = false;
};

template <class T>
bool openRetrying(FileDB<T>& db, const std::u16string& path, std::uint32_t mode, bool useLog, Report& report,
                  const std::string& stop) {
  while (!db.open(path, mode, useLog)) {
    if (db.errorCode() != kRefused) {
      report.line("F " + describe(db, "open"));
      pause(5);
    } else {
      report.line("x");
    }
    if (exists(stop)) return false;
    pause(1);
  }
  return true;
}

template <class T>
int runWriter(const WorkerOptions& o) {
  Report report(o.report);
  std::mt19937 random(o.seed);
  const std::u16string path = platform::fromUtf8(o.db);
  FileDB<T> db(kBlockSize);
  auto openDb = [&] {
    if (!openRetrying(db, path, OpenAlways, o.withLog, report, o.stop)) return false;
    db.setOption(ReorganizeRatio, 2);
    return true;
  };
  if (!openDb()) return 0;
  auto fail = [&](const std::string& what) { report.line("F " + describe(db, what.c_str())); };
  while (!exists(o.stop)) {
    const Contents before = readAll(db);
    if (!before.problem.empty()) {
      report.line("F writer found: " + before.problem);
      return 1;
    }
    const Generation next{before.current.number + 1, static_cast<std::uint32_t>(random())};
    const std::uint32_t generationBefore = db.generation();
    bool ok = true;
    const int half = o.broken ? kKeys / 2 : kKeys;
    for (int i = 0; i < half && ok; ++i) ok = put(db, keyName(i), pack(next));
    if (o.broken && ok) {
      // The deliberately broken writer: half a transaction is committed and left for others to see.
      ok = db.commit() && db.close(true) && openDb();
      for (int i = half; i < kKeys && ok; ++i) ok = put(db, keyName(i), pack(next));
    }
    ok = ok && put(db, "h" + std::to_string(next.number), pack(next));
    const unsigned dice = random() % 100;
    // Fillers come and go in waves, so that the file grows and then is mostly free.
    const bool filling = next.number % 200 < 100;
    for (int f = 0; ok && f < 2 && dice < 60; ++f) {
      const std::string filler = "f" + std::to_string(random() % kFillers);
      KeyData<T> k(reinterpret_cast<const std::uint8_t*>(filler.data()), static_cast<std::uint32_t>(filler.size()));
      ok = filling ? put(db, filler, std::string(1 + random() % 6000, char('a' + dice % 26)))
                   : db.remove(k) || db.errorCode() == 1021;
    }
    if (!ok) {
      fail("store");
      return 1;
    }
    if (o.withLog && dice >= 90 && dice < 94) {
      if (!db.rollback()) fail("rollback");
      const Contents after = readAll(db);
      if (!(after.current == before.current)) report.line("F rollback left generation " + std::to_string(after.current.number));
      continue;
    }
    if (!db.commit()) {
      fail("commit");
      if (!db.isOpen()) return 1;
      continue;
    }
    report.line("c " + std::to_string(next.number) + " " + std::to_string(next.nonce));
    if (db.generation() != generationBefore) report.line("a");  // the commit reorganised the file by itself
    if (dice >= 94 && dice < 97) {
      if (!db.reorganize()) fail("reorganize");
      else report.line("o");
    } else if (dice >= 97) {
      if (!db.close(true)) fail("close");
      pause(random() % 5);  // a moment in which readers may get in
      if (!openDb()) return 0;
    }
    if (!db.isOpen()) {
      report.line("F object closed after a commit that returned success");
      return 1;
    }
  }
  if (!db.close(true)) fail("close");
  return 0;
}

template <class T>
int runReader(const WorkerOptions& o, bool once) {
  Report report(o.report);
  std::mt19937 random(o.seed);
  const std::u16string path = platform::fromUtf8(o.db);
  std::uint32_t last = 0;
  if (once) waitForGo(o.stop);
  do {
    FileDB<T> db(kBlockSize);
    if (!db.open(path, ReadOnly, false)) {
      if (db.errorCode() == kRefused) report.line("x");
      else report.line("F " + describe(db, "open"));
      if (once) return 0;
      pause(1);
      continue;
    }
    const Contents c = readAll(db);
    if (!c.problem.empty()) report.line("F reader found: " + c.problem);
    else if (c.current.number < last)
      report.line("F generation went back from " + std::to_string(last) + " to " + std::to_string(c.current.number));
    else report.line("r " + std::to_string(c.current.number));
    last = c.current.number;
    if (!db.close(true)) report.line("F " + describe(db, "close"));
    pause(random() % 3);
  } while (!once && !exists(o.stop));
  return 0;
}

// One open for writing, a transaction, a close: the writer started at once with readers after a dead writer.
template <class T>
int runOnceWriter(const WorkerOptions& o) {
  Report report(o.report);
  FileDB<T> db(kBlockSize);
  waitForGo(o.stop);
  if (!db.open(platform::fromUtf8(o.db), OpenExisting, true)) {
    report.line(db.errorCode() == kRefused ? "x" : "F " + describe(db, "open"));
    return 0;
  }
  const Contents c = readAll(db);
  if (!c.problem.empty()) report.line("F writer found: " + c.problem);
  if (!db.close(false)) report.line("F " + describe(db, "close"));
  else report.line("r " + std::to_string(c.current.number));
  return 0;
}

// Commits a few generations, then ends the process with the file open (its journal left beside it).
template <class T>
int runDyingWriter(const WorkerOptions& o) {
  Report report(o.report);
  FileDB<T> db(kBlockSize);
  if (!db.open(platform::fromUtf8(o.db), OpenAlways, o.withLog)) return 1;
  for (int t = 0; t < 3; ++t) {
    const Contents c = readAll(db);
    const Generation next{c.current.number + 1, 1000u + static_cast<std::uint32_t>(t)};
    for (int i = 0; i < kKeys; ++i) put(db, keyName(i), pack(next));
    put(db, "h" + std::to_string(next.number), pack(next));
    if (!db.commit()) return 1;
    report.line("c " + std::to_string(next.number) + " " + std::to_string(next.nonce));
  }
  // A change under way when it dies: with a log it waits in the log, without one its record is in the file.
  put(db, keyName(0), pack(Generation{999999, 1}));
  put(db, "f0", std::string(2000, 'd'));
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 137);
#else
  ::kill(::getpid(), SIGKILL);
#endif
  return 1;
}

// ---- the driver -------------------------------------------------------------------------------------------------

struct Options {
  double seconds = 4;
  int writers = 2;
  int readers = 4;
  std::string bits = "32";
  std::string logs = "mixed";
  unsigned killMs = 300;
  bool broken = false;
  bool expectFailures = false;
  bool largeCommits = false;
  int rounds = 5;
  std::string db;
};

struct Tally {
  unsigned commits = 0, reads = 0, refused = 0, failures = 0, reorganised = 0, automatic = 0, kills = 0;
  std::map<std::string, unsigned> problems;  // by their text up to the first digit, with an example
  std::map<std::string, std::string> examples;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reported;
  void failure(const std::string& p) {
    ++failures;
    const std::string kind = p.substr(0, p.find_first_of("0123456789"));
    if (problems[kind]++ == 0) examples[kind] = p;
  }
};

// Counts a report's lines into t, then removes the report.
void readReport(const std::string& path, Tally* t) {
  {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      switch (line[0]) {
        case 'c': {
          std::istringstream s(line.substr(1));
          std::uint32_t g = 0, n = 0;
          if (s >> g >> n) {
            t->reported.emplace_back(g, n);
            ++t->commits;
          }
          break;
        }
        case 'r': ++t->reads; break;
        case 'x': ++t->refused; break;
        case 'o': ++t->reorganised; break;
        case 'a': ++t->automatic; break;
        case 'F': t->failure(line.substr(2)); break;
        default: break;
      }
    }
  }
  std::remove(path.c_str());  // once it is closed: Windows removes no open file
}

// Opens the file for writing (the recovery of a dead writer's journal included) and checks every reported commit.
template <class T>
void finalCheck(const std::string& dbPath, Tally* t) {
  const std::u16string path = platform::fromUtf8(dbPath);
  FileDB<T> db(kBlockSize);
  if (!db.open(path, OpenExisting, false)) {
    t->failure("final " + describe(db, "open"));
    return;
  }
  const Contents c = readAll(db);
  if (!c.problem.empty()) t->failure("final check: " + c.problem);
  for (std::uint32_t g = 1; g <= c.current.number; ++g)
    if (!c.records.count("h" + std::to_string(g))) t->failure("final check: history record " + std::to_string(g) + " missing");
  unsigned lost = 0, twice = 0;
  for (const auto& r : t->reported) {
    auto h = c.records.find("h" + std::to_string(r.first));
    Generation g;
    if (h == c.records.end() || r.first > c.current.number) ++lost;
    else if (!unpack(h->second, &g) || g.nonce != r.second) ++twice;
  }
  if (lost) t->failure("final check: " + std::to_string(lost) + " reported commits lost");
  if (twice) t->failure("final check: " + std::to_string(twice) + " reported generations committed by another writer too");
  if (!db.close(false)) t->failure("final " + describe(db, "close"));
  if (platform::pathExists(Journal::pathFor(path))) t->failure("final check: journal left after close");
}

std::vector<std::string> workerArgs(const char* role, const Options& o, const std::string& report,
                                    const std::string& stop, unsigned seed, bool withLog) {
  const char* log = !withLog ? "nolog" : o.largeCommits ? "log-large" : "log";
  return {role, o.bits, o.db, report, stop, std::to_string(seed), log, o.broken ? "1" : "0"};
}

void removeDb(const std::string& db) {
  platform::removeFile(platform::fromUtf8(db));
  platform::removeFile(Journal::pathFor(platform::fromUtf8(db)));
}

int finish(const Options& o, const Tally& t, double elapsed, const char* what) {
  std::printf("%s %s-bit, %d writers (%s), %d readers, %.1f s, kills %u: %u commits (%.0f/s), %u reads (%.0f/s), "
              "%u opens refused, %u reorganize calls, %u automatic reorganisations, %u failures\n",
              what, o.bits.c_str(), o.writers, o.logs.c_str(), o.readers, elapsed, t.kills, t.commits,
              t.commits / elapsed, t.reads, t.reads / elapsed, t.refused, t.reorganised, t.automatic, t.failures);
  for (const auto& p : t.problems) std::printf("  %u x %s\n", p.second, t.examples.at(p.first).c_str());
  if (o.expectFailures) {
    std::printf(t.failures ? "the broken writer was caught\n" : "the broken writer was NOT caught\n");
    return t.failures ? 0 : 1;
  }
  return t.failures ? 1 : 0;
}

// The file exists before the workers start: natively an opener can come between a creator's create and its lock
// and find an empty file (1002), which is a race of the file's creation, not of its sharing.
template <class T>
bool createEmpty(const std::string& db) {
  FileDB<T> created(kBlockSize);
  return created.open(platform::fromUtf8(db), CreateNew, false) && created.close(true);
}

int runLoad(const Options& o) {
  removeDb(o.db);
  if (!(o.bits == "64" ? createEmpty<std::uint64_t>(o.db) : createEmpty<std::uint32_t>(o.db))) return 1;
  const std::string stop = o.db + ".stop";
  std::remove(stop.c_str());
  std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const int total = o.writers + o.readers;
  std::vector<ChildProcess> children(static_cast<std::size_t>(total));
  std::vector<std::string> reports;
  auto launch = [&](int i) {
    const bool writer = i < o.writers;
    const bool withLog = o.logs == "log" || (o.logs == "mixed" && i % 2 == 0);
    const std::string report = o.db + ".report" + std::to_string(reports.size());
    reports.push_back(report);
    children[static_cast<std::size_t>(i)].start(thisProgram(),
        workerArgs(writer ? "writer" : "reader", o, report, stop, static_cast<unsigned>(random()), withLog));
  };
  for (int i = 0; i < total; ++i) launch(i);
  Tally t;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  while (elapsed() < o.seconds) {
    const unsigned nap = o.killMs ? 1 + random() % (2 * o.killMs) : 100;
    pause(nap);
    for (int i = 0; i < total; ++i) {
      int status = 0;
      if (children[static_cast<std::size_t>(i)].wait(0, &status)) {
        if (status != 0) t.failure("worker ended with status " + std::to_string(status));
        launch(i);
      }
    }
    if (o.killMs) {
      const int victim = static_cast<int>(random() % static_cast<unsigned>(total));
      children[static_cast<std::size_t>(victim)].kill();
      int status = 0;
      children[static_cast<std::size_t>(victim)].wait(30000, &status);
      ++t.kills;
      launch(victim);
    }
  }
  { std::ofstream(stop.c_str()) << "stop\n"; }
  for (ChildProcess& c : children) {
    int status = 0;
    if (!c.wait(60000, &status)) {
      c.kill();
      c.wait(30000, &status);
      t.failure("a worker did not stop");
    } else if (status != 0) {
      t.failure("worker ended with status " + std::to_string(status));
    }
  }
  const double seconds = elapsed();
  std::remove(stop.c_str());
  for (const std::string& r : reports) readReport(r, &t);
  if (o.bits == "64") finalCheck<std::uint64_t>(o.db, &t);
  else finalCheck<std::uint32_t>(o.db, &t);
  removeDb(o.db);
  return finish(o, t, seconds, "load");
}

int runDeadWriter(const Options& o) {
  Tally t;
  const auto start = std::chrono::steady_clock::now();
  std::mt19937 random(7);
  for (int round = 0; round < o.rounds; ++round) {
    removeDb(o.db);
    const bool withLog = round % 2 == 0;
    const std::string dying = o.db + ".dying";
    ChildProcess d;
    int status = 0;
    d.start(thisProgram(), workerArgs("dying-writer", o, dying, "-", 1, withLog));
    d.wait(60000, &status);
    if (!platform::pathExists(Journal::pathFor(platform::fromUtf8(o.db)))) t.failure("the dead writer left no journal");
    std::vector<ChildProcess> children(static_cast<std::size_t>(o.readers + 1));
    std::vector<std::string> reports;
    const std::string go = o.db + ".go";
    std::remove(go.c_str());
    for (int i = 0; i <= o.readers; ++i) {
      reports.push_back(o.db + ".once" + std::to_string(i));
      children[static_cast<std::size_t>(i)].start(thisProgram(), workerArgs(i == o.readers ? "once-writer" : "once-reader", o,
                                                             reports.back(), go, static_cast<unsigned>(random()),
                                                             true));
    }
    pause(o.readers * 60);  // time for them to start and wait (a process start under Wine takes some 50 ms)
    { std::ofstream(go.c_str()) << "go\n"; }
    for (ChildProcess& c : children) c.wait(60000, &status);
    std::remove(go.c_str());
    readReport(dying, &t);
    for (const std::string& r : reports) readReport(r, &t);
    if (o.bits == "64") finalCheck<std::uint64_t>(o.db, &t);
    else finalCheck<std::uint32_t>(o.db, &t);
    t.reported.clear();
  }
  removeDb(o.db);
  Options shown = o;
  shown.writers = 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return finish(shown, t, seconds, "dead writer");
}

template <class T>
int runWorker(const std::string& role, const WorkerOptions& w) {
  if (role == "writer") return runWriter<T>(w);
  if (role == "reader") return runReader<T>(w, false);
  if (role == "once-reader") return runReader<T>(w, true);
  if (role == "once-writer") return runOnceWriter<T>(w);
  if (role == "dying-writer") return runDyingWriter<T>(w);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command != "run" && command != "dead-writer") {
    if (argc != 9) return 2;
    WorkerOptions w;
    w.db = argv[3];
    w.report = argv[4];
    w.stop = argv[5];
    w.seed = static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10));
    const std::string log = argv[7];
    w.withLog = log == "log" || log == "log-large";
    if (log == "log-large") Journal::setLargeCommitPages(0);
    w.broken = std::string(argv[8]) == "1";
    return std::string(argv[2]) == "64" ? runWorker<std::uint64_t>(command, w) : runWorker<std::uint32_t>(command, w);
  }
  const vanto::testing::ScratchFolder temporary;  // takes the logs that killed writers leave
  const vanto::testing::ChildTemporaryFolder redirected(temporary.path());
  Options o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--seconds") o.seconds = std::atof(v), ++i;
    else if (a == "--writers") o.writers = std::atoi(v), ++i;
    else if (a == "--readers") o.readers = std::atoi(v), ++i;
    else if (a == "--bits") o.bits = v, ++i;
    else if (a == "--logs") o.logs = v, ++i;
    else if (a == "--kill-ms") o.killMs = static_cast<unsigned>(std::atoi(v)), ++i;
    else if (a == "--rounds") o.rounds = std::atoi(v), ++i;
    else if (a == "--db") o.db = v, ++i;
    else if (a == "--broken") o.broken = true;
    else if (a == "--expect-failures") o.expectFailures = true;
    else if (a == "--large-commits") o.largeCommits = true;
    else return 2;
  }
  if (o.db.empty()) {
#ifdef _WIN32
    const long pid = static_cast<long>(GetCurrentProcessId());
#else
    const long pid = static_cast<long>(::getpid());
#endif
    o.db = platform::toUtf8(platform::temporaryFolder()) + (platform::kPathSeparator == u'/' ? "/" : "\\") +
           "vanto-filedb-load-" + command + "-" + o.bits + "-" + std::to_string(pid) + ".db";
  }
  return command == "run" ? runLoad(o) : runDeadWriter(o);
}
