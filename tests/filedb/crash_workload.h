// The workload of the crash tests: a new file, then transactions of stores and removes, each ended by a commit
// (through a log, or without one a commit that flushes and syncs), a reorganisation after the second, and a
// close. The same function gives the state after every transaction, so that a process that checks a file left by
// a dead one knows exactly which states are committed ones.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filedb/file_db.h"
#include "platform/filesystem.h"

namespace vanto::filedb::crash {

using Records = std::map<std::string, std::string>;

struct Change {
  std::string key;
  bool remove = false;
  std::string value;
};

// The changes of transaction t (from 1): stores of varying sizes (some large enough to grow the file and to be
// replaced in place or moved), and removes of keys stored earlier.
inline std::vector<Change> changesOf(std::uint32_t t) {
  std::vector<Change> changes;
  std::uint32_t r = t * 2654435761u;
  auto next = [&r] {
    r = r * 1103515245u + 12345u;
    return r >> 8;
  };
  for (int i = 0; i < 5; ++i) {
    Change c;
    c.key = "key" + std::to_string(next() % 24);
    if (i == 4 && t > 1) {
      c.remove = true;
    } else {
      const std::size_t size = (next() % 5 == 0) ? 700 + next() % 900 : next() % 120;
      c.value.assign(size, char('a' + (t + i) % 26));
      if (!c.value.empty()) c.value[0] = char('0' + t % 10);
    }
    changes.push_back(std::move(c));
  }
  return changes;
}

// states[t]: the records after transaction t; states[0] is the new, empty file.
inline std::vector<Records> statesOf(std::uint32_t transactions) {
  std::vector<Records> states(1);
  for (std::uint32_t t = 1; t <= transactions; ++t) {
    Records s = states.back();
    for (const Change& c : changesOf(t)) {
      if (c.remove)
        s.erase(c.key);
      else
        s[c.key] = c.value;
    }
    states.push_back(std::move(s));
  }
  return states;
}

// Runs the workload; committed(t) is called when the commit of transaction t has returned success, and
// committed(0) when the file is open (its empty state is there from then on). False when an operation failed.
// existingFile: the file is there already (an empty one, states[0]) and is opened, not created. reopen: after
// the first transaction the file is closed and opened again (a new journal under the name of the old one).
template <class T>
bool runWorkload(const std::u16string& path, bool withLog, std::uint32_t transactions,
                 const std::function<void(std::uint32_t)>& committed, bool existingFile = false, bool reopen = false) {
  FileDB<T> db(512);
  if (!db.open(path, existingFile ? OpenExisting : CreateNew, withLog)) return false;
  committed(0);
  for (std::uint32_t t = 1; t <= transactions; ++t) {
    if (reopen && t == 2 && (!db.close(true) || !db.open(path, OpenExisting, withLog))) return false;
    for (const Change& c : changesOf(t)) {
      KeyData<T> key(c.key.data(), static_cast<std::uint32_t>(c.key.size()));
      if (c.remove) {
        if (!db.remove(key) && db.errorCode() != KeyNotFound) return false;
      } else {
        key.setValue(c.value.data(), static_cast<std::uint32_t>(c.value.size()));
        if (!db.store(key, true)) return false;
      }
    }
    if (!db.commit()) return false;
    committed(t);
    if (t == 2 && !db.reorganize()) return false;
  }
  return db.close(true);
}

// Checks the file that a workload left when it died after the commit of transaction last had returned: it must
// hold exactly the records of transaction last or of the one after it (running when the process died). Before
// any commit returned, the file may also be absent or empty (its creation had not begun writing), unless it
// existed before the run. Empty text: the file is right; otherwise what is wrong.
template <class T>
std::string verifyFile(const std::u16string& path, std::uint32_t last, std::uint32_t transactions,
                       bool existedBefore = false) {
  const std::vector<Records> states = statesOf(transactions);
  if (last == 0 && !existedBefore && !platform::pathExists(path)) return std::string();
  FileDB<T> db(512);
  if (!db.open(path, OpenExisting, false)) {
    std::u16string text;
    const std::uint32_t code = db.errorText(text, false);
    if (last == 0 && !existedBefore && code == NoSuchFile) {
      platform::File f;
      std::uint64_t size = 1;
      if (f.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting) && f.size(&size) &&
          size == 0)
        return std::string();
    }
    return "the file does not open: error " + std::to_string(code);
  }
  Records found;
  KeyData<T> key;
  for (bool more = db.firstKey(key); more; more = db.nextKey(key))
    found[std::string(reinterpret_cast<const char*>(key.keyBytes), key.keyLength)] =
        std::string(reinterpret_cast<const char*>(key.valueBytes), key.valueLength);
  const bool walked = db.errorCode() == NoNextElement;
  db.close(false);
  if (!walked) return "the walk of the records failed";
  if (found == states[last]) return std::string();
  if (last < transactions && found == states[last + 1]) return std::string();
  return "the records are neither those of transaction " + std::to_string(last) + " nor of the next (" +
         std::to_string(found.size()) + " records)";
}

}  // namespace vanto::filedb::crash
