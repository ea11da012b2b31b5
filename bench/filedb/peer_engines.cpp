// The peer engines, each used the way its manual recommends for a single-process store without sync.
#include <gdbm.h>
#include <kchashdb.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engines.h"

namespace vanto::bench {
namespace {

class Gdbm : public Engine {
 public:
  std::string name() const override { return "GDBM"; }
  bool create(const std::string& path) override { return openWith(path, GDBM_NEWDB); }
  bool open(const std::string& path) override { return openWith(path, GDBM_WRITER); }
  void close() override {
    if (db_) gdbm_close(db_);
    db_ = nullptr;
  }
  bool put(const std::uint8_t* k, std::uint32_t kl, const std::uint8_t* v, std::uint32_t vl) override {
    datum key{reinterpret_cast<char*>(const_cast<std::uint8_t*>(k)), static_cast<int>(kl)};
    datum value{reinterpret_cast<char*>(const_cast<std::uint8_t*>(v)), static_cast<int>(vl)};
    return gdbm_store(db_, key, value, GDBM_REPLACE) == 0;
  }
  bool get(const std::uint8_t* k, std::uint32_t kl, std::uint32_t* vl) override {
    datum key{reinterpret_cast<char*>(const_cast<std::uint8_t*>(k)), static_cast<int>(kl)};
    // GDBM hands back a malloc'ed copy of the value that the caller owns; a null dptr means no
    // value was found, and there is nothing to free then.
    datum value = gdbm_fetch(db_, key);
    if (!value.dptr) return false;
    *vl = static_cast<std::uint32_t>(value.dsize);
    std::free(value.dptr);
    return true;
  }
  bool remove(const std::uint8_t* k, std::uint32_t kl) override {
    datum key{reinterpret_cast<char*>(const_cast<std::uint8_t*>(k)), static_cast<int>(kl)};
    return gdbm_delete(db_, key) == 0;
  }
  // Durable at the end of a workload, as FileDB's commit makes it.
  void endWorkload() override { gdbm_sync(db_); }
  std::uint64_t walk() override {
    std::uint64_t n = 0;
    datum key = gdbm_firstkey(db_);
    while (key.dptr) {
      datum value = gdbm_fetch(db_, key);
      std::free(value.dptr);
      ++n;
      // GDBM finds the next key from the current one, so the current key may be freed only after
      // this call.
      datum next = gdbm_nextkey(db_, key);
      std::free(key.dptr);
      key = next;
    }
    return n;
  }

 private:
  bool openWith(const std::string& path, int flags) {
    // Block size 0 lets GDBM take the file system's block size.
    db_ = gdbm_open(path.c_str(), 0, flags | GDBM_NOLOCK, 0644, nullptr);
    return db_ != nullptr;
  }
  GDBM_FILE db_ = nullptr;
};

// One write transaction per change (MDB_NOSYNC: commits do not reach the disk), a read transaction per
// batch of reads.
class Lmdb : public Engine {
 public:
  std::string name() const override { return "LMDB"; }
  bool create(const std::string& path) override {
    std::remove(path.c_str());
    std::remove((path + "-lock").c_str());
    return open(path);
  }
  bool open(const std::string& path) override {
    if (mdb_env_create(&env_) != 0) return false;
    mdb_env_set_mapsize(env_, std::size_t(16) << 30);
    if (mdb_env_open(env_, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOMETASYNC | MDB_NOTLS, 0644) != 0) return false;
    MDB_txn* txn;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    // The handle of the unnamed main database stays valid for later transactions once this one
    // commits, so dbi_ is opened once per open.
    mdb_dbi_open(txn, nullptr, 0, &dbi_);
    return mdb_txn_commit(txn) == 0;
  }
  void close() override {
    endRead();
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
  }
  bool put(const std::uint8_t* k, std::uint32_t kl, const std::uint8_t* v, std::uint32_t vl) override {
    // A read transaction sees the store as it was when it began. Ending it here makes the next get
    // begin a new one that sees this change; kept open, it would also stop LMDB from reusing the
    // pages it may still read.
    endRead();
    MDB_txn* txn;
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    MDB_val key{kl, const_cast<std::uint8_t*>(k)}, value{vl, const_cast<std::uint8_t*>(v)};
    if (mdb_put(txn, dbi_, &key, &value, 0) != 0) {
      // After a failed mdb_put the transaction is still ours to abort. A commit, in contrast,
      // frees it in either case, so nothing follows the return below.
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  bool get(const std::uint8_t* k, std::uint32_t kl, std::uint32_t* vl) override {
    // The first get after a change or a batch end begins the read transaction, and later gets
    // share it until endRead.
    if (!read_) mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_);
    MDB_val key{kl, const_cast<std::uint8_t*>(k)}, value;
    if (mdb_get(read_, dbi_, &key, &value) != 0) return false;
    *vl = static_cast<std::uint32_t>(value.mv_size);
    return true;
  }
  bool remove(const std::uint8_t* k, std::uint32_t kl) override {
    endRead();
    MDB_txn* txn;
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    MDB_val key{kl, const_cast<std::uint8_t*>(k)};
    // An absent key gives MDB_NOTFOUND, so removing the same key twice returns true and then
    // false.
    if (mdb_del(txn, dbi_, &key, nullptr) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  // MDB_NOSYNC leaves the commits in memory; the end of a workload forces them to disk.
  void endWorkload() override { mdb_env_sync(env_, 1); }
  std::uint64_t walk() override {
    endRead();
    MDB_txn* txn;
    mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
    MDB_cursor* cursor;
    mdb_cursor_open(txn, dbi_, &cursor);
    MDB_val key, value;
    std::uint64_t n = 0;
    // On an empty store MDB_FIRST already returns MDB_NOTFOUND, so n stays 0. The cursor gives
    // pointers into the map, so neither keys nor values are copied.
    for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) ++n;
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    return n;
  }
  void endBatch() override { endRead(); }
  std::vector<std::string> files(const std::string& path) const override { return {path, path + "-lock"}; }

 private:
  // Aborting a read-only transaction just releases its snapshot, there being no changes to lose.
  // Calling this with none open does nothing, so the writers need not check.
  void endRead() {
    if (read_) mdb_txn_abort(read_);
    read_ = nullptr;
  }
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_txn* read_ = nullptr;
};

// A WITHOUT ROWID table, prepared statements, WAL with synchronous=OFF; changes in transactions of one batch.
class Sqlite : public Engine {
 public:
  std::string name() const override { return "SQLite"; }
  bool create(const std::string& path) override {
    for (const std::string& f : files(path)) std::remove(f.c_str());
    if (!open(path)) return false;
    // open prepares nothing in a new file, because the statements cannot compile before the table
    // exists; so create makes the table first and prepares them itself.
    return exec("CREATE TABLE kv (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID") && prepare();
  }
  bool open(const std::string& path) override {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return false;
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA cache_size=-65536");
    sqlite3_stmt* probe = nullptr;
    // Tells an existing store, whose statements can be prepared at once, from a file without the
    // kv table, where open still returns true and leaves that to create.
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE name='kv'", -1, &probe, nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW) {
      sqlite3_finalize(probe);
      return prepare();
    }
    sqlite3_finalize(probe);
    return true;
  }
  void close() override {
    // Statements must go before the connection, as sqlite3_close refuses while one is open. Those
    // never prepared are null, which sqlite3_finalize accepts.
    for (sqlite3_stmt* s : {put_, get_, del_, walk_}) sqlite3_finalize(s);
    put_ = get_ = del_ = walk_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  bool put(const std::uint8_t* k, std::uint32_t kl, const std::uint8_t* v, std::uint32_t vl) override {
    // SQLITE_STATIC means no copy is taken: the caller's bytes must stay unchanged until the step
    // below has run.
    sqlite3_bind_blob(put_, 1, k, static_cast<int>(kl), SQLITE_STATIC);
    sqlite3_bind_blob(put_, 2, v, static_cast<int>(vl), SQLITE_STATIC);
    const bool ok = sqlite3_step(put_) == SQLITE_DONE;
    sqlite3_reset(put_);
    return ok;
  }
  bool get(const std::uint8_t* k, std::uint32_t kl, std::uint32_t* vl) override {
    sqlite3_bind_blob(get_, 1, k, static_cast<int>(kl), SQLITE_STATIC);
    const bool found = sqlite3_step(get_) == SQLITE_ROW;
    if (found) {
      // Asking for the blob loads the value, and its length must be read after that and before the
      // reset, which ends the row.
      sqlite3_column_blob(get_, 0);
      *vl = static_cast<std::uint32_t>(sqlite3_column_bytes(get_, 0));
    }
    sqlite3_reset(get_);
    return found;
  }
  bool remove(const std::uint8_t* k, std::uint32_t kl) override {
    sqlite3_bind_blob(del_, 1, k, static_cast<int>(kl), SQLITE_STATIC);
    // Deleting an absent key also ends in SQLITE_DONE, so only the change count shows whether a
    // row went; k is the primary key, so it is 0 or 1.
    const bool ok = sqlite3_step(del_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    sqlite3_reset(del_);
    return ok;
  }
  std::uint64_t walk() override {
    std::uint64_t n = 0;
    while (sqlite3_step(walk_) == SQLITE_ROW) {
      sqlite3_column_blob(walk_, 1);
      ++n;
    }
    sqlite3_reset(walk_);
    return n;
  }
  // Between BEGIN and COMMIT the puts and removes share one transaction; outside it SQLite commits
  // each statement on its own.
  void beginBatch() override { exec("BEGIN"); }
  void endBatch() override { exec("COMMIT"); }
  std::vector<std::string> files(const std::string& path) const override { return {path, path + "-wal", path + "-shm"}; }

 private:
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  bool prepare() {
    return sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)", -1, &put_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "SELECT v FROM kv WHERE k = ?", -1, &get_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "DELETE FROM kv WHERE k = ?", -1, &del_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "SELECT k, v FROM kv", -1, &walk_, nullptr) == SQLITE_OK;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* del_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
};

// The file hash database with its default tuning; no transactions, no auto-sync.
class Kyoto : public Engine {
 public:
  std::string name() const override { return "KyotoHash"; }
  bool create(const std::string& path) override {
    return db_.open(path, kyotocabinet::HashDB::OWRITER | kyotocabinet::HashDB::OCREATE | kyotocabinet::HashDB::OTRUNCATE |
                              kyotocabinet::HashDB::ONOLOCK);
  }
  bool open(const std::string& path) override {
    return db_.open(path, kyotocabinet::HashDB::OWRITER | kyotocabinet::HashDB::ONOLOCK);
  }
  void close() override { db_.close(); }
  bool put(const std::uint8_t* k, std::uint32_t kl, const std::uint8_t* v, std::uint32_t vl) override {
    return db_.set(reinterpret_cast<const char*>(k), kl, reinterpret_cast<const char*>(v), vl);
  }
  bool get(const std::uint8_t* k, std::uint32_t kl, std::uint32_t* vl) override {
    // Copies at most sizeof buffer_ bytes and returns the value's length, or -1 when the key is
    // absent.
    const std::int32_t n = db_.get(reinterpret_cast<const char*>(k), kl, buffer_, sizeof buffer_);
    if (n < 0) return false;
    *vl = static_cast<std::uint32_t>(n);
    return true;
  }
  bool remove(const std::uint8_t* k, std::uint32_t kl) override { return db_.remove(reinterpret_cast<const char*>(k), kl); }
  void endWorkload() override { db_.synchronize(true); }
  std::uint64_t walk() override {
    std::uint64_t n = 0;
    kyotocabinet::DB::Cursor* cursor = db_.cursor();
    cursor->jump();
    std::size_t ks, vs;
    const char* vp;
    // The returned key block was made with new[] and also holds the value that vp points at, so
    // one delete[] frees both. The last argument moves the cursor on, and a null pointer ends the
    // walk.
    while (char* kp = cursor->get(&ks, &vp, &vs, true)) {
      delete[] kp;
      ++n;
    }
    delete cursor;
    return n;
  }

 private:
  kyotocabinet::HashDB db_;
  char buffer_[65536];
};

}  // namespace

// The engine classes have internal linkage, so other sources can reach them only through these
// functions and the Engine interface.
std::unique_ptr<Engine> makeGdbm() { return std::make_unique<Gdbm>(); }
std::unique_ptr<Engine> makeLmdb() { return std::make_unique<Lmdb>(); }
std::unique_ptr<Engine> makeSqlite() { return std::make_unique<Sqlite>(); }
std::unique_ptr<Engine> makeKyoto() { return std::make_unique<Kyoto>(); }

}  // namespace vanto::bench
