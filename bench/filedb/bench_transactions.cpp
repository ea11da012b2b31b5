// Durable transactions and reorganisation: the database engine with a log against LMDB and SQLite transactions of
// the same size and GDBM stores followed by gdbm_sync, and the engine's reorganisation against gdbm_reorganize.
//
//   bench_filedb_transactions [--dir D] [--records N] [--reorganize N] [--rounds R] [--engines a,b,...]
//                             [--batches N,N,...] [--transactions SCALE] [--large-commit-pages P]
//
// --rounds R runs every engine R times, alternating, and gives the median of each figure and the median and range
// of its ratio to LMDB within a round. --engines picks some of FileDB32, FileDB64, LMDB, GDBM, SQLite, in the order
// they run; --batches other batch sizes (and leaves out the open row); --transactions SCALE runs SCALE times as
// many transactions per row (for a profile). --reorganize 0 leaves out the reorganisation. --large-commit-pages P:
// FileDB's commits of P pages or more are large ones (Journal::setLargeCommitPages; 0: every commit).
//
// Commit throughput: a store of N records (100-byte values) takes changes in batches of 1, 100 and 10000, each
// batch one transaction that is on disk when its commit returns (FileDB: store into the log, commit; LMDB: a write
// transaction with its default sync; SQLite: WAL, synchronous=FULL, BEGIN ... COMMIT; GDBM, which has no
// transactions: the stores, then gdbm_sync, which is durable but not all or nothing). Changes per second.
// Open, first commit, close: the same store (closed) is opened, takes one change in a durable transaction and is
// closed, again and again; milliseconds per round (what a program pays that opens a file for one change).
// Reorganisation: a file of --reorganize records (16-byte keys, 100-byte values) of which every second one was
// deleted, rewritten by the engine's reorganize and by gdbm_reorganize. Seconds, and the file size before and after.
#include <gdbm.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "key_mix.h"
#include "filedb/file_db.h"
#include "filedb/journal.h"
#include "platform/text.h"

namespace {

using vanto::bench::mix;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A 16-byte key computed from a record number alone, so the same number gives the same bytes again
// when a record is replaced or deleted, and no list of keys has to be kept. Each step of mix can
// be undone, so two different numbers differ already in the first 8 bytes and no two records share
// a key.
struct Key {
  std::uint8_t bytes[16];
  explicit Key(std::uint64_t i) {
    const std::uint64_t a = mix(i), b = mix(i ^ 0xA5A5A5A5A5A5A5A5ull);
    std::memcpy(bytes, &a, 8);
    std::memcpy(bytes + 8, &b, 8);
  }
};

std::uint64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// One engine's transactions: fill (untimed, one big transaction), then begin/put/commit.
struct Transactions {
  std::string name;
  std::function<bool(const std::string&)> create;
  std::function<bool(const std::string&)> open;  // an existing store
  std::function<bool()> begin;
  std::function<bool(const Key&, const std::uint8_t*, std::uint32_t)> put;
  std::function<bool()> commit;
  std::function<void()> close;
  std::function<void(const std::string&)> remove;
};

template <class T>
Transactions fileDb(const char* name) {
  auto db = std::make_shared<std::unique_ptr<vanto::filedb::FileDB<T>>>();
  auto key = std::make_shared<vanto::filedb::KeyData<T>>();
  Transactions t;
  t.name = name;
  t.create = [=](const std::string& path) {
    db->reset(new vanto::filedb::FileDB<T>(4096));
    return (*db)->open(vanto::platform::fromUtf8(path), vanto::filedb::CreateAlways, true);
  };
  t.open = [=](const std::string& path) {
    db->reset(new vanto::filedb::FileDB<T>(4096));
    return (*db)->open(vanto::platform::fromUtf8(path), vanto::filedb::OpenExisting, true);
  };
  t.begin = [] { return true; };
  t.put = [=](const Key& k, const std::uint8_t* v, std::uint32_t n) {
    key->setKey(k.bytes, 16);
    key->setValue(v, n);
    return (*db)->store(*key, true);
  };
  t.commit = [=] { return (*db)->commit(); };
  t.close = [=] {
    if (*db) (*db)->close(true);
    db->reset();
  };
  t.remove = [](const std::string& path) { std::remove(path.c_str()); };
  return t;
}

Transactions lmdb() {
  struct State {
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    MDB_txn* txn = nullptr;
  };
  auto s = std::make_shared<State>();
  Transactions t;
  t.name = "LMDB";
  auto openEnv = [=](const std::string& path) {
    if (mdb_env_create(&s->env) != 0) return false;
    mdb_env_set_mapsize(s->env, std::size_t(16) << 30);
    if (mdb_env_open(s->env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644) != 0) return false;
    MDB_txn* txn;
    mdb_txn_begin(s->env, nullptr, 0, &txn);
    mdb_dbi_open(txn, nullptr, 0, &s->dbi);
    return mdb_txn_commit(txn) == 0;
  };
  t.open = openEnv;
  t.create = [=](const std::string& path) {
    std::remove(path.c_str());
    std::remove((path + "-lock").c_str());
    return openEnv(path);
  };
  t.begin = [=] { return mdb_txn_begin(s->env, nullptr, 0, &s->txn) == 0; };
  t.put = [=](const Key& k, const std::uint8_t* v, std::uint32_t n) {
    MDB_val key{16, const_cast<std::uint8_t*>(k.bytes)}, value{n, const_cast<std::uint8_t*>(v)};
    return mdb_put(s->txn, s->dbi, &key, &value, 0) == 0;
  };
  t.commit = [=] { return mdb_txn_commit(s->txn) == 0; };
  t.close = [=] {
    if (s->env) mdb_env_close(s->env);
    s->env = nullptr;
  };
  t.remove = [](const std::string& path) {
    std::remove(path.c_str());
    std::remove((path + "-lock").c_str());
  };
  return t;
}

Transactions sqlite() {
  struct State {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
  };
  auto s = std::make_shared<State>();
  Transactions t;
  t.name = "SQLite";
  auto openDb = [=](const std::string& path, bool create) {
    if (create) std::remove(path.c_str());
    if (sqlite3_open(path.c_str(), &s->db) != SQLITE_OK) return false;
    sqlite3_exec(s->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-65536;", nullptr, nullptr,
                 nullptr);
    if (create)
      sqlite3_exec(s->db, "CREATE TABLE kv (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;", nullptr, nullptr, nullptr);
    return sqlite3_prepare_v2(s->db, "INSERT OR REPLACE INTO kv VALUES (?, ?)", -1, &s->insert, nullptr) == SQLITE_OK;
  };
  t.create = [=](const std::string& path) { return openDb(path, true); };
  t.open = [=](const std::string& path) { return openDb(path, false); };
  t.begin = [=] { return sqlite3_exec(s->db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK; };
  t.put = [=](const Key& k, const std::uint8_t* v, std::uint32_t n) {
    sqlite3_bind_blob(s->insert, 1, k.bytes, 16, SQLITE_STATIC);
    sqlite3_bind_blob(s->insert, 2, v, static_cast<int>(n), SQLITE_STATIC);
    const bool ok = sqlite3_step(s->insert) == SQLITE_DONE;
    sqlite3_reset(s->insert);
    return ok;
  };
  t.commit = [=] { return sqlite3_exec(s->db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; };
  t.close = [=] {
    if (s->insert) sqlite3_finalize(s->insert);
    if (s->db) sqlite3_close(s->db);
    s->insert = nullptr;
    s->db = nullptr;
  };
  t.remove = [](const std::string& path) {
    std::remove(path.c_str());
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
  };
  return t;
}

Transactions gdbm() {
  auto db = std::make_shared<GDBM_FILE>(nullptr);
  Transactions t;
  t.name = "GDBM";
  auto openDb = [=](const std::string& path, int flags) {
    *db = gdbm_open(path.c_str(), 0, flags | GDBM_NOLOCK, 0644, nullptr);
    return *db != nullptr;
  };
  t.create = [=](const std::string& path) { return openDb(path, GDBM_NEWDB); };
  t.open = [=](const std::string& path) { return openDb(path, GDBM_WRITER); };
  t.begin = [] { return true; };
  t.put = [=](const Key& k, const std::uint8_t* v, std::uint32_t n) {
    datum key{reinterpret_cast<char*>(const_cast<std::uint8_t*>(k.bytes)), 16};
    datum value{reinterpret_cast<char*>(const_cast<std::uint8_t*>(v)), static_cast<int>(n)};
    return gdbm_store(*db, key, value, GDBM_REPLACE) == 0;
  };
  t.commit = [=] { return gdbm_sync(*db) == 0; };
  t.close = [=] {
    if (*db) gdbm_close(*db);
    *db = nullptr;
  };
  t.remove = [](const std::string& path) { std::remove(path.c_str()); };
  return t;
}

std::vector<Transactions> allEngines() {
  return {fileDb<std::uint32_t>("FileDB32"), fileDb<std::uint64_t>("FileDB64"), lmdb(), gdbm(), sqlite()};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct ThroughputOptions {
  std::uint64_t records = 100000;
  std::vector<std::uint64_t> batches = {1, 100, 10000};
  std::uint64_t transactionsScale = 1;  // more transactions per row (for profiles)
  bool opens = true;
};

// One engine's rates: changes per second for each batch size, then milliseconds per open, change, commit and close.
bool runEngine(Transactions& e, const std::string& dir, const ThroughputOptions& o, std::vector<double>* out) {
  std::vector<std::uint8_t> value(256);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const std::string path = dir + "/bench-tx-" + e.name + ".db";
  std::fprintf(stderr, "  %s transactions...\n", e.name.c_str());
  bool ok = e.create(path) && e.begin();
  for (std::uint64_t i = 0; i < o.records && ok; ++i) ok = e.put(Key(i), value.data() + i % 64, 100);
  ok = ok && e.commit();
  for (std::size_t b = 0; b < o.batches.size() && ok; ++b) {
    // About 2 s of work per row: fewer transactions where each costs a sync.
    const std::uint64_t batch = o.batches[b];
    const std::uint64_t transactions = o.transactionsScale * (batch == 1 ? 1000 : batch <= 100 ? 200 : 10);
    const Clock::time_point t = Clock::now();
    // The keys of each row as they were when the rows were fixed at 1, 100 and 10000 changes.
    const std::uint64_t salt = batch == 1 ? 0 : batch == 100 ? 1 : batch == 10000 ? 2 : batch;
    std::uint64_t n = 0;
    for (std::uint64_t x = 0; x < transactions && ok; ++x) {
      ok = e.begin();
      for (std::uint64_t i = 0; i < batch && ok; ++i, ++n)
        ok = e.put(Key(mix(n + salt * 1000003) % (2 * o.records)), value.data() + n % 64, 100);
      ok = ok && e.commit();
    }
    out->push_back(double(n) / since(t));
  }
  e.close();
  if (o.opens && ok) {
    // Open, one change, commit, close: the store as the rows above left it.
    const int rounds = 100;
    const Clock::time_point t = Clock::now();
    for (int r = 0; r < rounds && ok; ++r) {
      ok = e.open(path) && e.begin() && e.put(Key(mix(r) % (2 * o.records)), value.data() + r % 64, 100) && e.commit();
      e.close();
    }
    out->push_back(1000 * since(t) / rounds);
  }
  e.remove(path);
  if (!ok) std::fprintf(stderr, "%s: a transaction failed\n", e.name.c_str());
  return ok;
}

// Changes per second for each batch size. With several rounds the engines alternate (each runs once per round);
// the table gives the median of each figure and, in brackets, the median (lowest to highest) of its ratio to
// LMDB's figure of the same round.
bool commitThroughput(const std::string& dir, const ThroughputOptions& o, const std::vector<std::string>& names,
                      std::uint64_t roundCount) {
  // In the order given.
  std::vector<Transactions> engines;
  const std::vector<Transactions> all = allEngines();
  for (const std::string& n : names)
    for (const Transactions& e : all)
      if (n == e.name) engines.push_back(e);
  std::size_t reference = engines.size();
  for (std::size_t e = 0; e < engines.size(); ++e)
    if (engines[e].name == "LMDB") reference = e;
  // figures[round][engine][row]
  std::vector<std::vector<std::vector<double>>> figures(roundCount, std::vector<std::vector<double>>(engines.size()));
  for (std::uint64_t r = 0; r < roundCount; ++r)
    for (std::size_t e = 0; e < engines.size(); ++e)
      if (!runEngine(engines[e], dir, o, &figures[r][e])) return false;
  std::printf("\n### Commit throughput: durable transactions on a store of %llu records (changes per second; median of "
              "%llu rounds, in brackets the ratio to LMDB: median, lowest to highest)\n\n| changes per transaction |",
              static_cast<unsigned long long>(o.records), static_cast<unsigned long long>(roundCount));
  for (const Transactions& e : engines) std::printf(" %s |", e.name.c_str());
  std::printf("\n|---|");
  for (std::size_t i = 0; i < engines.size(); ++i) std::printf("---|");
  std::printf("\n");
  const std::size_t rows = o.batches.size() + (o.opens ? 1 : 0);
  for (std::size_t row = 0; row < rows; ++row) {
    const bool openRow = row == o.batches.size();
    if (openRow) std::printf("| open, 1 change, commit, close (ms) |");
    else std::printf("| %llu |", static_cast<unsigned long long>(o.batches[row]));
    for (std::size_t e = 0; e < engines.size(); ++e) {
      std::vector<double> v, ratio;
      for (std::uint64_t r = 0; r < roundCount; ++r) {
        v.push_back(figures[r][e][row]);
        if (reference < engines.size()) ratio.push_back(figures[r][e][row] / figures[r][reference][row]);
      }
      std::printf(openRow ? " %.2f" : " %.0f", median(v));
      if (!ratio.empty()) {
        const auto range = std::minmax_element(ratio.begin(), ratio.end());
        if (roundCount > 1) std::printf(" (%.2f; %.2f-%.2f)", median(ratio), *range.first, *range.second);
        else std::printf(" (%.2f)", median(ratio));
      }
      std::printf(" |");
    }
    std::printf("\n");
  }
  return true;
}

// Fills, thins out and reopens a store, then times reorganize alone. On an early return the three
// outputs keep what they held, so the caller may read them only when the result is true.
template <class T>
bool reorganizeFileDb(const std::string& path, std::uint64_t records, double* secs, std::uint64_t* before,
                      std::uint64_t* after) {
  std::vector<std::uint8_t> value(256, 7);
  vanto::filedb::FileDB<T> db(4096);
  if (!db.open(vanto::platform::fromUtf8(path), vanto::filedb::CreateAlways, false)) return false;
  // Only the largest ratio keeps the flushes before the measurement from reorganising on their own.
  db.setOption(vanto::filedb::ReorganizeRatio, 2);
  vanto::filedb::KeyData<T> k;
  for (std::uint64_t i = 0; i < records; ++i) {
    const Key key(i);
    k.setKey(key.bytes, 16);
    k.setValue(value.data(), 100);
    if (!db.store(k, true)) return false;
  }
  // Deletes the even record numbers, so of 1000000 records the 500000 odd ones remain. Key(i)
  // rebuilds the key that was stored.
  for (std::uint64_t i = 0; i < records; i += 2) {
    const Key key(i);
    k.setKey(key.bytes, 16);
    if (!db.remove(k)) return false;
  }
  if (!db.close(true) || !db.open(vanto::platform::fromUtf8(path), vanto::filedb::OpenExisting, false)) return false;
  *before = fileSize(path);
  const Clock::time_point t = Clock::now();
  const bool ok = db.reorganize();
  *secs = since(t);
  db.close(true);
  *after = fileSize(path);
  return ok;
}

bool reorganizeGdbm(const std::string& path, std::uint64_t records, double* secs, std::uint64_t* before,
                    std::uint64_t* after) {
  std::vector<char> value(256, 7);
  GDBM_FILE db = gdbm_open(path.c_str(), 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, nullptr);
  if (!db) return false;
  for (std::uint64_t i = 0; i < records; ++i) {
    Key key(i);
    datum k{reinterpret_cast<char*>(key.bytes), 16}, v{value.data(), 100};
    if (gdbm_store(db, k, v, GDBM_REPLACE) != 0) return false;
  }
  for (std::uint64_t i = 0; i < records; i += 2) {
    Key key(i);
    datum k{reinterpret_cast<char*>(key.bytes), 16};
    if (gdbm_delete(db, k) != 0) return false;
  }
  // Closing writes out what GDBM still buffers, so the size taken next counts it and the timed
  // part starts with a fresh handle.
  gdbm_close(db);
  db = gdbm_open(path.c_str(), 0, GDBM_WRITER | GDBM_NOLOCK, 0644, nullptr);
  if (!db) return false;
  *before = fileSize(path);
  const Clock::time_point t = Clock::now();
  const bool ok = gdbm_reorganize(db) == 0;
  // The sync lies inside the timing, so the seconds include bringing the rewritten file to disk.
  gdbm_sync(db);
  *secs = since(t);
  gdbm_close(db);
  *after = fileSize(path);
  return ok;
}

bool reorganization(const std::string& dir, std::uint64_t records) {
  std::printf("\n### Reorganisation of %llu records (16-byte keys, 100-byte values), every second one deleted\n\n"
              "| engine | seconds | ratio to GDBM | file before (MiB) | file after (MiB) |\n|---|---|---|---|---|\n",
              static_cast<unsigned long long>(records));
  struct Result {
    const char* name;
    double secs = 0;
    std::uint64_t before = 0, after = 0;
    bool ok = false;
  };
  // The initialisers give only the names; ok stays false until a run reports success. GDBM stays
  // last because the ratio divides by results[2].
  Result results[3] = {{"FileDB32"}, {"FileDB64"}, {"GDBM"}};
  std::fprintf(stderr, "  reorganisation...\n");
  results[0].ok = reorganizeFileDb<std::uint32_t>(dir + "/bench-reorg-32.db", records, &results[0].secs, &results[0].before, &results[0].after);
  results[1].ok = reorganizeFileDb<std::uint64_t>(dir + "/bench-reorg-64.db", records, &results[1].secs, &results[1].before, &results[1].after);
  results[2].ok = reorganizeGdbm(dir + "/bench-reorg-gdbm.db", records, &results[2].secs, &results[2].before, &results[2].after);
  for (const char* f : {"/bench-reorg-32.db", "/bench-reorg-64.db", "/bench-reorg-gdbm.db"}) std::remove((dir + f).c_str());
  bool ok = true;
  for (const Result& r : results) {
    // A failed engine gets a row of its own and the rest are still printed, but the result makes
    // the program exit with 1.
    if (!r.ok) {
      std::printf("| %s | failed | | | |\n", r.name);
      ok = false;
      continue;
    }
    std::printf("| %s | %.2f | %.2f | %.1f | %.1f |\n", r.name, r.secs, r.secs / results[2].secs,
                double(r.before) / (1 << 20), double(r.after) / (1 << 20));
  }
  return ok;
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= s.size()) {
    const std::size_t comma = std::min(s.find(',', from), s.size());
    if (comma > from) out.push_back(s.substr(from, comma - from));
    from = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp";
  ThroughputOptions o;
  std::uint64_t reorganize = 1000000, rounds = 1;
  std::vector<std::string> engines = {"FileDB32", "FileDB64", "LMDB", "GDBM", "SQLite"};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--dir") dir = argv[i + 1];
    else if (opt == "--records") o.records = std::strtoull(argv[i + 1], nullptr, 10);
    else if (opt == "--reorganize") reorganize = std::strtoull(argv[i + 1], nullptr, 10);
    else if (opt == "--rounds") rounds = std::max<std::uint64_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    else if (opt == "--engines") engines = splitList(argv[i + 1]);
    else if (opt == "--transactions") o.transactionsScale = std::max<std::uint64_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    else if (opt == "--large-commit-pages")
      vanto::filedb::Journal::setLargeCommitPages(static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10)));
    else if (opt == "--batches") {
      o.batches.clear();
      for (const std::string& b : splitList(argv[i + 1])) o.batches.push_back(std::max<std::uint64_t>(1, std::strtoull(b.c_str(), nullptr, 10)));
      o.opens = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--dir D] [--records N] [--reorganize N] [--rounds R] [--engines a,b,...] "
                   "[--batches N,N,...] [--transactions SCALE] [--large-commit-pages P]\n",
                   argv[0]);
      return 2;
    }
  }
  bool ok = commitThroughput(dir, o, engines, rounds);
  if (reorganize != 0) ok = reorganization(dir, reorganize) && ok;
  return ok ? 0 : 1;
}
