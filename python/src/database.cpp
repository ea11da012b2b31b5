// The Database object. Invariants: engine_ is null once closed, and every use after that raises Error; changes_
// counts every change, and an iterator whose count differs raises RuntimeError; cursorOwner_ names the iterator
// that the engine's single walk position belongs to (0: none), so that an iterator whose position another call
// moved puts it back before it steps on.
#include "database.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "byte_arguments.h"
#include "database_engine.h"
#include "engine_call.h"
#include "errors.h"
#include "filedb/ifile_db.h"
#include "filedb/structure_check.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "slot_calls.h"

namespace vanto::python {
namespace {

namespace py = pybind11;
using namespace pybind11::literals;

// Codes of the engine that mean the file itself is bad, not the call.
bool isDamage(std::uint32_t code) {
  return code == filedb::CacheError || code == filedb::BucketError || code == filedb::StructuralError;
}

// Why a path that pathExists() denied is not there: the system's refusal to look (a folder on the way that may
// not be entered), or missing.
platform::ErrorCode whyAbsent() {
  const platform::ErrorCode code = platform::lastError();
  return code == platform::errorAccessDenied() || code == EPERM ? code : platform::errorFileNotFound();
}

// Whether the existing file at path holds no byte; false with the system's error when it cannot be read.
bool readableFileIsEmpty(const std::u16string& path, platform::ErrorCode* system) {
  platform::File f;
  std::uint64_t size = 0;
  if (!f.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting) || !f.size(&size)) {
    *system = platform::lastError();
    return false;
  }
  return size == 0;
}

py::bytes bytesOf(std::string_view bytes) { return py::bytes(bytes.data(), bytes.size()); }

enum class WalkKind { Keys, Values, Items };

class DatabaseIterator;

class Database {
 public:
  Database(std::unique_ptr<DatabaseEngine> engine, py::object path, int offsets, bool log)
      : engine_(std::move(engine)), path_(std::move(path)), offsets_(offsets), log_(log) {}

  static std::unique_ptr<Database> open(py::handle path, const std::string& flag, int offsets,
                                        std::uint32_t blockSize, bool log);

  py::object getItem(py::handle key) {
    py::object value = find(key, true);
    if (!value) raiseKeyError(key);
    return value;
  }

  py::object get(py::handle key, py::object fallback) {
    py::object value = find(key, true);
    return value ? value : fallback;
  }

  bool contains(py::handle key) { return static_cast<bool>(find(key, false)); }

  void setItem(py::handle key, py::handle value) {
    ByteArgument k(key, "keys");
    ByteArgument v(value, "values");
    requireKey(k);
    requireLength(v, "value");
    EngineCall call(mutex_);
    DatabaseEngine& e = engine();
    changed();
    const bool stored = e.store(k.bytes(), v.bytes());
    call.reacquire();
    count_ = -1;  // a store may have replaced a record or added one
    if (!stored) failed(e);
  }

  void delItem(py::handle key) {
    ByteArgument k(key, "keys");
    requireKey(k);
    EngineCall call(mutex_);
    DatabaseEngine& e = engine();
    changed();
    const bool removed = e.remove(k.bytes());
    call.reacquire();
    if (!removed) failedLookup(e, key);
    if (count_ > 0) --count_;
  }

  std::size_t size() {
    EngineCall call(mutex_);
    DatabaseEngine& e = engine();
    if (count_ < 0) {
      cursorOwner_ = 0;
      std::int64_t n = 0;
      for (bool more = e.first(false); more; more = e.next(false)) ++n;
      if (!walkEnded(e)) {
        call.reacquire();
        failed(e);
      }
      count_ = n;
    }
    return static_cast<std::size_t>(count_);
  }

  void commit() { simpleCall([](DatabaseEngine& e) { return e.commit(); }, true); }
  void rollback() { simpleCall([](DatabaseEngine& e) { return e.rollback(); }, true); }
  void reorganize() { simpleCall([](DatabaseEngine& e) { return e.reorganize(); }, true); }
  // Without a log: the changes made so far reach the disk. With a log every commit is on disk when it returns,
  // and what waits in the log waits for commit, so there is nothing to do.
  void sync() {
    if (log_) {
      EngineCall call(mutex_);
      engine();
      return;
    }
    simpleCall([](DatabaseEngine& e) { return e.readOnly() || e.commit(); }, false);
  }

  // Commits (a log, or the flush and sync of a file without one) unless discard, then closes. Closed afterwards
  // even when the commit fails; a second close does nothing.
  void close(bool discard = false) {
    std::unique_ptr<DatabaseEngine> e;
    bool ok = true;
    std::uint32_t code = 0;
    std::string text;
    {
      EngineCall call(mutex_);
      if (!engine_) return;
      e = std::move(engine_);
      changed();
      if (!discard && !e->readOnly()) ok = e->commit();
      if (!ok) {
        code = e->errorCode();
        text = e->errorText();
      }
      const bool closed = e->close(!discard);
      if (ok && !closed) {
        ok = false;
        code = e->errorCode();
        text = e->errorText();
      }
      e.reset();
    }
    if (!ok) raiseError(text, code, isDamage(code));
  }

  void requireOpen() {
    EngineCall call(mutex_);
    engine();
  }

  // Leaving a with block: commit and close, or, when an exception leaves it, roll a log back and close.
  bool exit(py::handle type, py::handle, py::handle) {
    if (type.is_none()) {
      close();
      return false;
    }
    if (log_) {
      EngineCall call(mutex_);
      if (engine_) engine_->rollback();
    }
    close(log_);
    return false;
  }

  py::object path() const { return path_; }
  int offsets() const { return offsets_; }
  bool log() const { return log_; }
  std::uint32_t blockSize() {
    EngineCall call(mutex_);
    return engine().blockSize();
  }
  bool closed() {
    EngineCall call(mutex_);
    return !engine_;
  }

 private:
  friend class DatabaseIterator;

  // The engine of an open object; raises Error on a closed one. Called inside an EngineCall.
  DatabaseEngine& engine() {
    if (!engine_) {
      PyGILState_STATE held = PyGILState_Ensure();
      try {
        raiseClosed();
      } catch (...) {
        PyGILState_Release(held);
        throw;
      }
    }
    return *engine_;
  }
  [[noreturn]] static void raiseClosed() { raiseError("the database is closed", filedb::NotOpen); }
  // Read with the GIL held: close() changes changes_ before it lets the engine go.
  bool isClosed() {
    EngineCall call(mutex_);
    return !engine_;
  }

  // The value of key as bytes (with fetch) or True, made while the lock still guards the engine's buffer; a null
  // object when the key is missing. Any other failure raises.
  py::object find(py::handle key, bool fetch) {
    ByteArgument k(key, "keys");
    requireKey(k);
    EngineCall call(mutex_);
    DatabaseEngine& e = engine();
    const bool found = fetch ? e.fetch(k.bytes()) : e.contains(k.bytes());
    call.reacquire();
    if (!found) {
      cursorOwner_ = 0;
      if (e.errorCode() != filedb::KeyNotFound) failed(e);
      return py::object();
    }
    keepCursorFor(k.bytes());
    return fetch ? py::object(bytesOf(e.value())) : py::object(py::bool_(true));
  }

  void changed() {
    ++changes_;
    cursorOwner_ = 0;
  }

  // A fetch that found key leaves the walk position on it: the owning iterator keeps its place only when key is
  // the one it stands on.
  void keepCursorFor(std::string_view key) {
    if (cursorOwner_ != 0 && key != cursorKey_) cursorOwner_ = 0;
  }

  static void requireLength(const ByteArgument& b, const char* what) {
    if (b.size() > UINT32_MAX - 64) raiseBuiltin(PyExc_ValueError, std::string(what) + " too long for a database file");
  }
  static void requireKey(const ByteArgument& k) {
    if (k.size() == 0) raiseBuiltin(PyExc_ValueError, "empty key: the database holds no record without a key");
    requireLength(k, "key");
  }

  [[noreturn]] static void failed(const DatabaseEngine& e) {
    raiseError(e.errorText(), e.errorCode(), isDamage(e.errorCode()));
  }
  [[noreturn]] void failedLookup(const DatabaseEngine& e, py::handle key) {
    cursorOwner_ = 0;
    if (e.errorCode() == filedb::KeyNotFound) raiseKeyError(key);
    failed(e);
  }
  static bool walkEnded(const DatabaseEngine& e) {
    return e.errorCode() == filedb::NoNextElement || e.errorCode() == filedb::KeyNotFound;
  }

  template <class F>
  void simpleCall(F&& body, bool changes) {
    EngineCall call(mutex_);
    DatabaseEngine& e = engine();
    if (changes) changed();
    const bool ok = body(e);
    call.reacquire();
    if (changes) count_ = -1;
    if (!ok) failed(e);
  }

  std::mutex mutex_;
  std::unique_ptr<DatabaseEngine> engine_;
  py::object path_;
  int offsets_;
  bool log_;
  std::atomic<std::uint64_t> changes_{0};
  std::int64_t count_ = -1;  // records, -1 when not known since the last store
  std::uint64_t cursorOwner_ = 0;
  std::string cursorKey_;  // the owner's last key
  std::uint64_t lastIterator_ = 0;
};

class DatabaseIterator {
 public:
  DatabaseIterator(py::object owner, Database& db, WalkKind kind)
      : owner_(std::move(owner)), db_(db), kind_(kind), id_(++db.lastIterator_), changes_(db.changes_.load()) {}

  // The next key, value or item; a null object at the end. Records come from the engine a batch at a time, so
  // that the GIL and the lock are taken once per batch; a change of the database since the iterator was made is
  // noticed at every step, so no stale record of a batch is ever given.
  py::object next() {
    if (finished_) return py::object();
    if (db_.changes_.load(std::memory_order_relaxed) != changes_) {
      finished_ = true;
      if (db_.isClosed()) db_.raiseClosed();
      raiseBuiltin(PyExc_RuntimeError, "database changed during iteration");
    }
    if (taken_ == lengths_.size() && !refill()) return py::object();
    const auto [keyLength, valueLength] = lengths_[taken_++];
    const char* key = bytes_.data() + offset_;
    offset_ += keyLength + valueLength;
    switch (kind_) {
      case WalkKind::Keys: return bytesOf({key, keyLength});
      case WalkKind::Values: return bytesOf({key + keyLength, valueLength});
      case WalkKind::Items: break;
    }
    PyObject* item = PyTuple_New(2);
    if (!item) throw py::error_already_set();
    py::object pair = py::reinterpret_steal<py::object>(item);
    PyTuple_SET_ITEM(item, 0, bytesOf({key, keyLength}).release().ptr());
    PyTuple_SET_ITEM(item, 1, bytesOf({key + keyLength, valueLength}).release().ptr());
    return pair;
  }

 private:
  // Records per batch, and the bytes after which a batch ends early (a batch holds at least one record).
  static constexpr std::size_t kBatchRecords = 256;
  static constexpr std::size_t kBatchBytes = 256 * 1024;

  // Reads the next batch from the engine; false at the end of the walk.
  bool refill() {
    bytes_.clear();
    lengths_.clear();
    taken_ = offset_ = 0;
    const bool withValue = kind_ != WalkKind::Keys;
    EngineCall call(db_.mutex_);
    DatabaseEngine& e = db_.engine();
    bool more;
    if (!started_) {
      more = e.first(withValue);
      started_ = true;
    } else if (db_.cursorOwner_ != id_ && !reseat(e)) {
      call.reacquire();
      db_.cursorOwner_ = 0;
      Database::failed(e);
    } else {
      more = e.next(withValue);
    }
    while (more) {
      ++steps_;
      const std::string_view key = e.walkKey();
      const std::string_view value = withValue ? e.walkValue() : std::string_view();
      bytes_.append(key).append(value);
      lengths_.emplace_back(key.size(), value.size());
      if (lengths_.size() == kBatchRecords || bytes_.size() >= kBatchBytes) break;
      more = e.next(withValue);
    }
    if (!more && !Database::walkEnded(e)) {
      call.reacquire();
      finished_ = true;
      db_.cursorOwner_ = 0;
      Database::failed(e);
    }
    if (lengths_.empty()) {
      finished_ = true;
      db_.cursorOwner_ = 0;
      return false;
    }
    // The engine stands on the batch's last record: a fetch of that key leaves it there.
    const auto [keyLength, valueLength] = lengths_.back();
    lastKey_.assign(bytes_.data() + bytes_.size() - keyLength - valueLength, keyLength);
    db_.cursorOwner_ = id_;
    db_.cursorKey_ = lastKey_;
    return true;
  }

  // Puts the engine's walk position back on the last record this iterator read. Without a log a fetch of that
  // key does it; with one the walk goes through the log first and then the file, which a fetch cannot restore,
  // so the walk starts again and steps over the records read so far.
  bool reseat(DatabaseEngine& e) {
    if (!db_.log_ && e.contains(lastKey_)) return true;
    bool more = e.first(false);
    for (std::uint64_t i = 1; more && i < steps_; ++i) more = e.next(false);
    return more;
  }

  py::object owner_;  // keeps the database alive
  Database& db_;
  WalkKind kind_;
  std::uint64_t id_;
  std::uint64_t changes_;
  std::uint64_t steps_ = 0;  // records read from the engine
  std::string lastKey_;
  // The batch: key and value bytes of each record one after the other, and their lengths.
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> lengths_;
  std::size_t taken_ = 0;
  std::size_t offset_ = 0;
  bool started_ = false;
  bool finished_ = false;
};

std::unique_ptr<Database> Database::open(py::handle pathObject, const std::string& flag, int offsets,
                                         std::uint32_t blockSize, bool log) {
  std::uint32_t mode;
  if (flag == "r") mode = filedb::ReadOnly;
  else if (flag == "w") mode = filedb::OpenExisting;
  else if (flag == "c") mode = filedb::OpenAlways;
  else if (flag == "n") mode = filedb::CreateAlways;
  else raiseBuiltin(PyExc_ValueError, "flag must be 'r', 'w', 'c' or 'n', not '" + flag + "'");
  if (offsets != 32 && offsets != 64) raiseBuiltin(PyExc_ValueError, "offsets must be 32 or 64");
  if (blockSize < 512 || blockSize > (1u << 24) || (blockSize & (blockSize - 1)) != 0)
    raiseBuiltin(PyExc_ValueError, "block_size must be a power of two from 512 to 16777216");
  py::object shown = shownPath(pathObject);
  const std::u16string path = pathArgument(pathObject);

  std::unique_ptr<DatabaseEngine> engine;
  bool opened = false;
  platform::ErrorCode system = 0;
  std::uint32_t bits = 0;
  bool foreign = false;
  {
    py::gil_scoped_release nogil;
    // An existing file keeps its own variant: its magic number tells which.
    bits = filedb::offsetBitsOfFile(path);
    const bool exists = platform::pathExists(path);
    if (exists && platform::isDirectory(path)) {
      system = EISDIR;
    } else if (!exists && (mode == filedb::ReadOnly || mode == filedb::OpenExisting)) {
      system = whyAbsent();
    } else {
      const bool empty = !exists || readableFileIsEmpty(path, &system);
      if (system != 0) {
        // Unreadable: the system's refusal says more than the engine's.
      } else if (bits == 0 && mode != filedb::CreateAlways && !empty) {
        foreign = true;
      }
      if (bits == 0 || mode == filedb::CreateAlways) bits = static_cast<std::uint32_t>(offsets);
      if (!foreign && system == 0) {
        engine = makeDatabaseEngine(static_cast<int>(bits), blockSize);
        platform::setLastError(0);
        opened = engine->open(path, mode, log);
        // The system's reason counts only where the engine says the system refused: after a damaged file the
        // last error is whatever the engine's own probes (such as the one for a journal beside the file) left.
        if (!opened && engine->errorCode() == filedb::OpenFailed) system = platform::lastError();
      }
    }
  }
  if (opened) return std::make_unique<Database>(std::move(engine), shown, static_cast<int>(bits), log);
  raiseIfSystemRefused(system, shown);
  const std::string shownText = platform::toUtf8(path);
  if (foreign || (engine && engine->errorCode() == filedb::NoSuchFile))
    raiseError("\"" + shownText + "\" is not a database file (no header of either variant)", filedb::NoSuchFile, true);
  if (!engine) raiseError("cannot open \"" + shownText + "\": " + platform::toUtf8(platform::errorText(system)), system);
  std::string text = engine->errorText();
  if (system != 0) text += ": " + platform::toUtf8(platform::errorText(system));
  raiseError(text + " (\"" + shownText + "\")", engine->errorCode(), isDamage(engine->errorCode()));
}

py::list checkDatabase(py::handle pathObject) {
  py::object shown = shownPath(pathObject);
  const std::u16string path = pathArgument(pathObject);
  filedb::StructureReport report;
  platform::ErrorCode system = 0;
  {
    py::gil_scoped_release nogil;
    if (!platform::pathExists(path)) system = whyAbsent();
    else if (platform::isDirectory(path)) system = EISDIR;
    else report = filedb::checkDatabaseFile(path);
    if (system == 0 && !report.opened) system = platform::lastError();
  }
  raiseIfSystemRefused(system, shown);
  if (!report.opened) raiseError("cannot read \"" + platform::toUtf8(path) + "\"", system);
  py::list findings;
  for (const std::string& f : report.findings) findings.append(py::str(f));
  if (report.unlisted > 0) findings.append(py::str(std::to_string(report.unlisted) + " further findings not listed"));
  return findings;
}

PyObject* getItemSlot(PyObject* self, PyObject* key) {
  Database* db = nativeOf<Database>(self);
  return db ? slotCall<PyObject*>(nullptr, [&] { return db->getItem(key).release().ptr(); }) : nullptr;
}

int setItemSlot(PyObject* self, PyObject* key, PyObject* value) {
  Database* db = nativeOf<Database>(self);
  if (!db) return -1;
  return slotCall(-1, [&] {
    if (value) db->setItem(key, value);
    else db->delItem(key);
    return 0;
  });
}

int containsSlot(PyObject* self, PyObject* key) {
  Database* db = nativeOf<Database>(self);
  return db ? slotCall(-1, [&] { return db->contains(key) ? 1 : 0; }) : -1;
}

Py_ssize_t lengthSlot(PyObject* self) {
  Database* db = nativeOf<Database>(self);
  return db ? slotCall<Py_ssize_t>(-1, [&] { return static_cast<Py_ssize_t>(db->size()); }) : -1;
}

PyObject* nextSlot(PyObject* self) {
  DatabaseIterator* it = nativeOf<DatabaseIterator>(self);
  return it ? slotCall<PyObject*>(nullptr, [&] { return it->next().release().ptr(); }) : nullptr;
}

}  // namespace

void registerDatabase(py::module_& m) {
  py::class_<Database> database(m, "Database", R"doc(A database file of the engine as a mapping of bytes to bytes.

Made by open_database(). Keys and values are bytes-like objects (str is encoded as UTF-8); results are
bytes. A missing key raises KeyError, a key of another type TypeError, an empty key ValueError.
Each call releases the GIL while the file is read or written; one object serialises its own calls.
)doc");
  database
      .def("__getitem__", checked(&Database::getItem), "key"_a)
      .def("__setitem__", checked(&Database::setItem), "key"_a, "value"_a)
      .def("__delitem__", checked(&Database::delItem), "key"_a)
      .def("__contains__", checked(&Database::contains), "key"_a)
      .def("__len__", checked(&Database::size))
      .def("get", checked(&Database::get), "key"_a, "default"_a = py::none(),
           "The value of key as bytes, or default when the database holds no such key.")
      .def("commit", checked(&Database::commit),
           "With a log: applies the pending changes to the file and syncs it. Without one: flushes and syncs.")
      .def("rollback", checked(&Database::rollback),
           "With a log: drops the pending changes. Without one it raises Error: the changes are in the file.")
      .def("reorganize", checked(&Database::reorganize), "Rewrites the file through a compact copy, which replaces it.")
      .def("sync", checked(&Database::sync),
           "Without a log: the changes so far reach the disk. With a log commits are durable already; "
           "pending changes wait for commit().")
      .def("close", [](py::handle self) { selfOf<Database>(self).close(); },
           "Commits (a log; a file without one is flushed and synced) and closes. Closing twice is harmless; "
           "any other use after close raises Error.")
      .def("__enter__", [](py::object self) {
        selfOf<Database>(self).requireOpen();
        return self;
      })
      .def("__exit__", checked(&Database::exit))
      .def("_iterate", [](py::object self, int kind) {
        return DatabaseIterator(self, selfOf<Database>(self), static_cast<WalkKind>(kind));
      })
      .def("__iter__", [](py::object self) {
        return DatabaseIterator(self, selfOf<Database>(self), WalkKind::Keys);
      })
      .def_property_readonly("path", checked(&Database::path), "The path the database was opened with (os.fspath of it).")
      .def_property_readonly("offsets", checked(&Database::offsets), "32 or 64: the variant of the file.")
      .def_property_readonly("block_size", checked(&Database::blockSize), "The block size of the file.")
      .def_property_readonly("log", checked(&Database::log), "True when changes wait in a log for commit().")
      .def_property_readonly("closed", checked(&Database::closed), "True once close() has been called.");

  auto* type = reinterpret_cast<PyTypeObject*>(database.ptr());
  type->tp_as_mapping->mp_subscript = getItemSlot;
  type->tp_as_mapping->mp_ass_subscript = setItemSlot;
  type->tp_as_mapping->mp_length = lengthSlot;
  type->tp_as_sequence->sq_length = lengthSlot;
  type->tp_as_sequence->sq_contains = containsSlot;

  py::class_<DatabaseIterator> iterator(m, "DatabaseIterator", "An iterator over a database's keys, values or items.");
  iterator
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", [](py::handle self) {
        py::object next = selfOf<DatabaseIterator>(self).next();
        if (!next) throw py::stop_iteration();
        return next;
      });
  reinterpret_cast<PyTypeObject*>(iterator.ptr())->tp_iternext = nextSlot;

  m.def("open_database", &Database::open, "path"_a, "flag"_a = "r", py::kw_only(), "offsets"_a = 32,
        "block_size"_a = 4096, "log"_a = false, "See vantoenum.open_database.");
  m.def("check_database", &checkDatabase, "path"_a, "See vantoenum.check_database.");
}

}  // namespace vanto::python
