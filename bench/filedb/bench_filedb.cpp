// Measures the database engine (both variants) against GDBM, LMDB, SQLite and Kyoto Cabinet's hash database, on
// the same machine and the same keys: 16-byte keys with values of a fixed size, in random order, without a sync
// per change. At the end of each workload every engine that has a sync makes its changes durable, as a caller
// would: FileDB commits, GDBM and Kyoto Cabinet sync, LMDB syncs its environment; SQLite (synchronous=OFF) does not.
//
//   bench_filedb [--dir D] [--records N,N,...] [--values S,S,...] [--engines name,name,...] [--rounds R]
//
// Prints operations per second for every workload and engine, the ratio to GDBM, the growth of the process's
// resident set from before the engine's create to the end of its fetches, and the size of the files. With
// --rounds R, every engine runs R times, the engines alternating (each runs once per round), and the tables give
// the median of every figure and the median and range of every ratio, each ratio taken within a round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engines.h"
#include "key_mix.h"
#include "filedb/file_db.h"
#include "platform/text.h"

namespace vanto::bench {
namespace {

template <class T>
class FileDbEngine : public Engine {
 public:
  explicit FileDbEngine(const char* name) : name_(name) {}
  std::string name() const override { return name_; }
  bool create(const std::string& path) override { return openWith(path, filedb::CreateAlways); }
  bool open(const std::string& path) override { return openWith(path, filedb::OpenExisting); }
  void close() override {
    if (db_) db_->close(true);
    db_.reset();
  }
  bool put(const std::uint8_t* k, std::uint32_t kl, const std::uint8_t* v, std::uint32_t vl) override {
    data_.setKey(k, kl);
    data_.setValue(v, vl);
    return db_->store(data_, true);
  }
  bool get(const std::uint8_t* k, std::uint32_t kl, std::uint32_t* vl) override {
    // The fetched key's own buffer is reused from one call to the next: no allocation per fetch.
    fetched_.setKey(k, kl);
    if (!db_->fetch(fetched_)) return false;
    *vl = fetched_.valueLength;
    return true;
  }
  bool remove(const std::uint8_t* k, std::uint32_t kl) override {
    data_.setKey(k, kl);
    return db_->remove(data_);
  }
  std::uint64_t walk() override {
    std::uint64_t n = 0;
    for (bool more = db_->firstKey(walked_); more; more = db_->nextKey(walked_)) ++n;
    return n;
  }
  // A caller commits its changes (a flush and a sync); the flush may reorganise a file that is mostly free.
  void endWorkload() override { db_->commit(); }
  std::string lastError() const override {
    if (!db_) return {};
    std::u16string text;
    const std::uint32_t code = db_->errorText(text, false);
    return std::to_string(code) + " " + vanto::platform::toUtf8(text);
  }

 private:
  bool openWith(const std::string& path, std::uint32_t mode) {
    db_.reset(new filedb::FileDB<T>(4096));
    return db_->open(platform::fromUtf8(path), mode, false);
  }
  const char* name_;
  std::unique_ptr<filedb::FileDB<T>> db_;
  filedb::KeyData<T> data_;
  filedb::KeyData<T> fetched_;
  filedb::KeyData<T> walked_;
};

struct Keys {
  explicit Keys(std::uint64_t n) : bytes(2 * n * 16) {
    for (std::uint64_t i = 0; i < 2 * n; ++i) {
      const std::uint64_t a = mix(i), b = mix(i ^ 0xA5A5A5A5A5A5A5A5ull);
      std::memcpy(&bytes[i * 16], &a, 8);
      std::memcpy(&bytes[i * 16 + 8], &b, 8);
    }
  }
  // Keys 0 to n-1 are stored; n to 2n-1 are never stored.
  const std::uint8_t* key(std::uint64_t i) const { return &bytes[i * 16]; }
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint64_t> shuffled(std::uint64_t n, std::uint64_t seed) {
  std::vector<std::uint64_t> order(n);
  for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
  for (std::uint64_t i = n; i > 1; --i) std::swap(order[i - 1], order[mix(seed + i) % i]);
  return order;
}

struct Row {
  std::string workload;
  std::map<std::string, double> opsPerSecond;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::uint64_t fileBytes(const Engine& e, const std::string& path) {
  std::uint64_t total = 0;
  for (const std::string& f : e.files(path)) {
    struct stat st;
    if (::stat(f.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

void removeFiles(const Engine& e, const std::string& path) {
  for (const std::string& f : e.files(path)) std::remove(f.c_str());
}

// The process's resident set in bytes (file pages mapped by an engine count too), 0 where it cannot be read.
std::uint64_t residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  const bool ok = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
  std::fclose(f);
  return ok ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Runs every workload on one engine; adds ops/s to the rows.
bool measure(Engine& e, const std::string& path, const Keys& keys, std::uint64_t n, std::uint32_t valueSize,
             std::vector<Row>& rows, std::map<std::string, std::uint64_t>& sizes,
             std::map<std::string, std::uint64_t>& resident) {
  removeFiles(e, path);
  std::vector<std::uint8_t> value(valueSize * 2 + 64);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const std::vector<std::uint64_t> insertOrder = shuffled(n, 1), fetchOrder = shuffled(n, 2), replaceOrder = shuffled(n, 3);
  // After the benchmark's own orders are made (24 MiB at a million records), and with the memory that earlier
  // engines freed given back to the system (else an engine that reuses it would seem to need none): the growth is
  // the engine's alone.
  ::malloc_trim(0);
  const std::uint64_t residentBefore = residentBytes();
  std::size_t row = 0;
  auto record = [&](const char* workload, double ops, double secs) {
    if (rows.size() <= row) rows.push_back(Row{workload, {}});
    rows[row++].opsPerSecond[e.name()] = ops / secs;
  };
  constexpr std::uint64_t kBatch = 1000;
  auto changes = [&](const char* workload, std::uint64_t count, const std::function<bool(std::uint64_t)>& change) {
    auto t = std::chrono::steady_clock::now();
    e.beginBatch();
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!change(i)) {
        std::fprintf(stderr, "%s: %s failed at %llu: %s\n", e.name().c_str(), workload, static_cast<unsigned long long>(i),
                     e.lastError().c_str());
        e.endBatch();
        return false;
      }
      if ((i + 1) % kBatch == 0) {
        e.endBatch();
        e.beginBatch();
      }
    }
    e.endBatch();
    e.endWorkload();
    record(workload, double(count), seconds(t));
    return true;
  };

  if (!e.create(path)) {
    std::fprintf(stderr, "%s: cannot create %s\n", e.name().c_str(), path.c_str());
    return false;
  }
  if (!changes("insert (random order)", n, [&](std::uint64_t i) {
        return e.put(keys.key(insertOrder[i]), 16, value.data() + insertOrder[i] % 32, valueSize);
      }))
    return false;

  auto fetches = [&](const char* workload, std::uint64_t offset, bool expectFound) {
    auto t = std::chrono::steady_clock::now();
    std::uint64_t found = 0;
    std::uint32_t length = 0;
    for (std::uint64_t i = 0; i < n; ++i) found += e.get(keys.key(fetchOrder[i] + offset), 16, &length) ? 1 : 0;
    e.endBatch();
    record(workload, double(n), seconds(t));
    if (found != (expectFound ? n : 0)) {
      std::fprintf(stderr, "%s: %s found %llu\n", e.name().c_str(), workload, static_cast<unsigned long long>(found));
      return false;
    }
    return true;
  };
  if (!fetches("fetch present", 0, true) || !fetches("fetch absent", n, false)) return false;
  // What the engine holds in memory after the fetches: its caches, and the pages of its file that it mapped.
  const std::uint64_t residentAfter = residentBytes();
  resident[e.name()] = residentAfter > residentBefore ? residentAfter - residentBefore : 0;

  if (!changes("replace, same size", n, [&](std::uint64_t i) {
        return e.put(keys.key(replaceOrder[i]), 16, value.data() + (i % 32), valueSize);
      }))
    return false;
  if (!changes("replace, size changing", n, [&](std::uint64_t i) {
        const std::uint32_t size = i % 2 ? valueSize - valueSize / 4 : valueSize + valueSize / 4;
        return e.put(keys.key(replaceOrder[i]), 16, value.data() + (i % 32), size);
      }))
    return false;
  if (!changes("delete half", n / 2, [&](std::uint64_t i) { return e.remove(keys.key(fetchOrder[2 * i]), 16); }))
    return false;
  if (!changes("reinsert half", n / 2, [&](std::uint64_t i) {
        return e.put(keys.key(fetchOrder[2 * i]), 16, value.data() + (i % 32), valueSize);
      }))
    return false;
  {
    auto t = std::chrono::steady_clock::now();
    const std::uint64_t walked = e.walk();
    record("full iteration", double(walked), seconds(t));
    if (walked != n) {
      std::fprintf(stderr, "%s: walk gave %llu\n", e.name().c_str(), static_cast<unsigned long long>(walked));
      return false;
    }
  }
  e.close();
  // The median of kOpens timed sessions, so that one session held up by the machine's other work does not
  // decide the figure. False, with the engine's reason written, when a session failed.
  constexpr int kOpens = 51;
  auto medianSession = [&](const char* workload, const std::function<bool(int, double*)>& session) {
    std::vector<double> times;
    for (int i = 0; i < kOpens; ++i) {
      double secs = 0;
      if (!session(i, &secs)) {
        std::fprintf(stderr, "%s: %s failed at %d: %s\n", e.name().c_str(), workload, i, e.lastError().c_str());
        return false;
      }
      times.push_back(secs);
    }
    std::nth_element(times.begin(), times.begin() + kOpens / 2, times.end());
    record(workload, 1, times[kOpens / 2]);
    return true;
  };
  // Opening an existing store and fetching one record (the file is in the page cache: no cache dropping).
  // Closing is not timed: some engines force the file to disk there.
  if (!medianSession("open + first fetch", [&](int i, double* secs) {
        std::uint32_t length = 0;
        auto t = std::chrono::steady_clock::now();
        const bool fetched = e.open(path) && e.get(keys.key(fetchOrder[i]), 16, &length);
        *secs = seconds(t);
        e.close();
        return fetched;
      }))
    return false;
  // Opening for writing and closing again without a change, both timed: an engine that writes or syncs at such a
  // close pays for it here.
  if (!medianSession("open for writing + close, unchanged", [&](int, double* secs) {
        auto t = std::chrono::steady_clock::now();
        if (!e.open(path)) return false;
        e.close();
        *secs = seconds(t);
        return true;
      }))
    return false;
  sizes[e.name()] = fileBytes(e, path);
  removeFiles(e, path);
  return true;
}

std::vector<std::uint64_t> numbers(const char* text) {
  std::vector<std::uint64_t> result;
  for (const char* p = text; *p;) {
    result.push_back(std::strtoull(p, const_cast<char**>(&p), 10));
    if (*p == ',') ++p;
    else if (*p) break;
  }
  return result;
}

// What one round of every engine measured for one record count and value size.
struct Round {
  std::vector<Row> rows;
  std::map<std::string, std::uint64_t> fileSizes;
  std::map<std::string, std::uint64_t> residentSizes;
};

// The median of the figures (the mean of the middle two for an even count); 0 for none.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// One round's table, in the form of a single run.
void printRound(const Round& round, const std::vector<std::string>& names) {
  std::printf("| workload (ops/s, ratio to GDBM) |");
  for (const std::string& name : names) std::printf(" %s |", name.c_str());
  std::printf("\n|---|");
  for (std::size_t i = 0; i < names.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const Row& r : round.rows) {
    std::printf("| %s |", r.workload.c_str());
    auto gdbm = r.opsPerSecond.find("GDBM");
    for (const std::string& name : names) {
      auto it = r.opsPerSecond.find(name);
      if (it == r.opsPerSecond.end()) {
        std::printf(" - |");
      } else if (gdbm != r.opsPerSecond.end() && gdbm->second > 0) {
        std::printf(" %.0f (%.2f) |", it->second, it->second / gdbm->second);
      } else {
        std::printf(" %.0f |", it->second);
      }
    }
    std::printf("\n");
  }
  auto mibRow = [&](const char* title, const std::map<std::string, std::uint64_t>& bytes) {
    std::printf("| %s |", title);
    for (const std::string& name : names) {
      auto it = bytes.find(name);
      if (it != bytes.end())
        std::printf(" %.1f |", double(it->second) / (1 << 20));
      else
        std::printf(" - |");
    }
    std::printf("\n");
  };
  mibRow("resident after the fetches (MiB)", round.residentSizes);
  mibRow("file size (MiB)", round.fileSizes);
}

// Several rounds: the median of each figure with the median of its ratio to the reference engine of the same
// round, then the median and the range (lowest to highest) of every ratio. Each ratio is taken within one round,
// where the engines ran one after the other, so that a change of the machine's load between rounds does not
// enter it. Rows: the workloads against GDBM, the full iteration against LMDB, the resident set against GDBM's.
void printRounds(const std::vector<Round>& rounds, const std::vector<std::string>& names) {
  struct Series {
    std::string title;
    std::map<std::string, std::vector<double>> values, ratios;
  };
  std::vector<Series> series;
  auto add = [&](const std::string& title, const std::map<std::string, double>& figures, const char* reference) {
    auto s = std::find_if(series.begin(), series.end(), [&](const Series& x) { return x.title == title; });
    if (s == series.end()) s = series.insert(series.end(), Series{title, {}, {}});
    auto ref = figures.find(reference);
    for (const auto& [name, value] : figures) {
      s->values[name].push_back(value);
      if (ref != figures.end() && ref->second > 0) s->ratios[name].push_back(value / ref->second);
    }
  };
  for (const Round& round : rounds) {
    for (const Row& r : round.rows) {
      add(r.workload, r.opsPerSecond, "GDBM");
      if (r.workload == "full iteration") add("full iteration, ratio to LMDB", r.opsPerSecond, "LMDB");
    }
    std::map<std::string, double> mib;
    for (const auto& [name, bytes] : round.residentSizes) mib[name] = double(bytes) / (1 << 20);
    add("resident after the fetches (MiB)", mib, "GDBM");
    mib.clear();
    for (const auto& [name, bytes] : round.fileSizes) mib[name] = double(bytes) / (1 << 20);
    add("file size (MiB)", mib, "GDBM");
  }
  auto header = [&](const char* first) {
    std::printf("| %s |", first);
    for (const std::string& name : names) std::printf(" %s |", name.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < names.size(); ++i) std::printf("---|");
    std::printf("\n");
  };
  std::printf("Median of %zu rounds (ops/s or MiB; in brackets the median ratio to GDBM, for the iteration's second "
              "row to LMDB):\n\n", rounds.size());
  header("workload");
  for (const Series& s : series) {
    std::printf("| %s |", s.title.c_str());
    const bool mib = s.title.find("MiB") != std::string::npos;
    for (const std::string& name : names) {
      auto v = s.values.find(name);
      auto r = s.ratios.find(name);
      if (v == s.values.end()) {
        std::printf(" - |");
        continue;
      }
      std::printf(mib ? " %.1f" : " %.0f", median(v->second));
      if (r != s.ratios.end()) std::printf(" (%.2f)", median(r->second));
      std::printf(" |");
    }
    std::printf("\n");
  }
  std::printf("\nRatios per round: median (lowest to highest) of %zu rounds:\n\n", rounds.size());
  header("ratio");
  for (const Series& s : series) {
    std::printf("| %s |", s.title.c_str());
    for (const std::string& name : names) {
      auto r = s.ratios.find(name);
      if (r == s.ratios.end()) {
        std::printf(" - |");
        continue;
      }
      const auto [lo, hi] = std::minmax_element(r->second.begin(), r->second.end());
      std::printf(" %.2f (%.2f-%.2f) |", median(r->second), *lo, *hi);
    }
    std::printf("\n");
  }
}

}  // namespace
}  // namespace vanto::bench

int main(int argc, char** argv) {
  using namespace vanto::bench;
  std::string dir = "/tmp";
  std::vector<std::uint64_t> counts = {100000, 1000000};
  std::vector<std::uint64_t> sizes = {100, 2032};
  std::string only;
  std::uint64_t roundCount = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--dir") dir = argv[i + 1];
    else if (opt == "--records") counts = numbers(argv[i + 1]);
    else if (opt == "--values") sizes = numbers(argv[i + 1]);
    else if (opt == "--engines") only = "," + std::string(argv[i + 1]) + ",";
    else if (opt == "--rounds") roundCount = std::max<std::uint64_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    else {
      std::fprintf(stderr, "usage: %s [--dir D] [--records N,...] [--values S,...] [--engines a,b,...] [--rounds R]\n",
                   argv[0]);
      return 2;
    }
  }
  bool ok = true;
  for (std::uint64_t n : counts) {
    const Keys keys(n);
    for (std::uint64_t valueSize : sizes) {
      std::vector<std::unique_ptr<Engine>> engines;
      engines.emplace_back(new FileDbEngine<std::uint32_t>("FileDB32"));
      engines.emplace_back(new FileDbEngine<std::uint64_t>("FileDB64"));
      engines.push_back(makeGdbm());
      engines.push_back(makeLmdb());
      engines.push_back(makeSqlite());
      engines.push_back(makeKyoto());
      std::vector<std::string> names;
      for (auto& e : engines)
        if (only.empty() || only.find("," + e->name() + ",") != std::string::npos) names.push_back(e->name());
      std::vector<Round> rounds(roundCount);
      std::vector<std::string> failed;
      // The process id keeps the files of runs that share the folder apart.
      const std::string prefix = dir + "/bench-" + std::to_string(::getpid()) + "-";
      // The engines alternate: every engine runs once per round, one after the other.
      for (std::uint64_t r = 0; r < roundCount; ++r) {
        for (auto& e : engines) {
          if (std::find(names.begin(), names.end(), e->name()) == names.end()) continue;
          if (std::find(failed.begin(), failed.end(), e->name()) != failed.end()) continue;
          std::fprintf(stderr, "  round %llu of %llu: %s, %llu records of %llu bytes...\n",
                       static_cast<unsigned long long>(r + 1), static_cast<unsigned long long>(roundCount),
                       e->name().c_str(), static_cast<unsigned long long>(n), static_cast<unsigned long long>(valueSize));
          // An engine that fails keeps its column: the workloads it finished, "-" for the others.
          if (!measure(*e, prefix + e->name() + ".db", keys, n, static_cast<std::uint32_t>(valueSize), rounds[r].rows,
                       rounds[r].fileSizes, rounds[r].residentSizes)) {
            ok = false;
            failed.push_back(e->name());
            e->close();
            removeFiles(*e, prefix + e->name() + ".db");
          }
        }
      }
      std::printf("\n### %llu records, 16-byte keys, %llu-byte values\n\n", static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(valueSize));
      if (roundCount == 1)
        printRound(rounds[0], names);
      else
        printRounds(rounds, names);
      for (const std::string& name : failed) std::printf("\n%s stopped with an error (see the messages above the table).\n", name.c_str());
      std::fflush(stdout);
    }
  }
  return ok ? 0 : 1;
}
