// Long random sequences of store, replace, remove, fetch, iterate, close and reopen, checked against std::map.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::ScratchPath;

// A small generator of its own, so that every build sees the same sequence.
struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    // The arithmetic wraps modulo 2^64, which unsigned types define, so the sequence is the same
    // on every platform.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the top 31 bits, because the low bits of such a generator repeat after short periods.
    return static_cast<std::uint32_t>(state >> 33);
  }
  // n must not be 0.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Applies each operation to the database and the model and compares the outcome at once, so a
// failure names the step at which they part.
template <class T>
void runAgainstMap(std::uint32_t blockSize, std::uint64_t seed, int operations) {
  ScratchPath path("differential");
  FileDB<T> db(blockSize);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  std::map<std::string, std::string> model;
  Random rnd{seed};
  auto keyOf = [&](std::uint32_t n) {
    // Keys of 1 to 40 bytes, some sharing long prefixes, some with bytes of every value.
    std::string k = "k" + std::to_string(n);
    if (n % 3 == 0) k = std::string(n % 37, static_cast<char>(0xF0)) + k;
    // Example: n = 15 gives fifteen bytes 0xF0 and "k15", and then the first byte becomes 0x0F.
    // For multiples of 256 the byte is zero, so keys must be handled by length and not as C
    // strings.
    if (n % 5 == 0) k[0] = static_cast<char>(n & 0xFF);
    return k;
  };
  for (int step = 0; step < operations; ++step) {
    // Out of 100: 45 stores, 20 removes, 30 fetches, 1 full walk, 1 close and reopen, and 3
    // fetches through an address key.
    const std::uint32_t op = rnd.below(100);
    // 12000 operations draw from 3010 keys, so the roughly 5400 stores often replace a record, and
    // removes and fetches meet both present and absent keys.
    const std::string key = keyOf(rnd.below(operations / 4 + 10));
    if (op < 45) {
      // store or replace, with a value of a random length (0 to ~600, sometimes much longer).
      std::uint32_t length = rnd.below(64) == 0 ? rnd.below(6000) : rnd.below(600);
      std::string value(length, '\0');
      for (char& c : value) c = static_cast<char>(rnd.next());
      if (rnd.below(8) == 0) {
        // This form of store gets only the length; the value's bytes are written afterwards at the
        // address it returns.
        KeyAddress<T> k(key.data(), std::uint32_t(key.size()), length);
        ASSERT_TRUE(db.store(k, true)) << step << " code " << db.errorCode();
        ASSERT_EQ(k.owner, &db);
        if (length > 0) {
          ASSERT_TRUE(db.writeAt(k.valueAddress, length, value.data())) << step;
        }
      } else {
        KeyData<T> k(key.data(), std::uint32_t(key.size()), value.data(), length);
        ASSERT_TRUE(db.store(k, true)) << step << " code " << db.errorCode();
      }
      model[key] = value;
    } else if (op < 65) {
      KeyData<T> k(key.data(), std::uint32_t(key.size()));
      const bool removed = db.remove(k);
      // The model's erase returns 0 or 1, so this line updates the model and checks the result
      // together.
      ASSERT_EQ(removed, model.erase(key) == 1) << step;
      if (!removed) {
        ASSERT_EQ(db.errorCode(), KeyNotFound);
      }
    } else if (op < 95) {
      KeyData<T> k(key.data(), std::uint32_t(key.size()));
      auto it = model.find(key);
      ASSERT_EQ(db.fetch(k), it != model.end()) << step;
      if (it != model.end()) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(k.valueBytes), k.valueLength), it->second) << step;
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(k.keyBytes), k.keyLength), key);
      } else {
        ASSERT_EQ(db.errorCode(), KeyNotFound);
      }
    } else if (op < 96) {
      ASSERT_EQ(testing::allRecords(db), model) << step;
    } else if (op < 97) {
      // Without a log both flags must keep the changes: the model stays as it is, and later steps
      // compare against it.
      ASSERT_TRUE(db.close(rnd.below(2) == 0));
      ASSERT_EQ(testing::findingsOf<T>(path.path()), "") << step;
      ASSERT_TRUE(db.open(path.path(), OpenExisting, false));
    } else {
      // Fetch through an address key and read the value where it lies.
      KeyAddress<T> k(key.data(), std::uint32_t(key.size()));
      auto it = model.find(key);
      ASSERT_EQ(db.fetch(k), it != model.end()) << step;
      if (it != model.end()) {
        std::string value(k.valueLength, '\0');
        ASSERT_TRUE(k.valueLength == 0 || db.readAt(k.valueAddress, k.valueLength, value.data(), false));
        ASSERT_EQ(value, it->second) << step;
        // Nothing has changed the database since the fetch, so the generation noted in the key
        // must still be the current one.
        ASSERT_EQ(k.ownerGeneration, db.generation());
      }
    }
  }
  ASSERT_TRUE(db.close(true));
  // Opening the file again makes the last comparison read what was written, not what the earlier
  // session held in memory.
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  for (const auto& [key, value] : model) {
    KeyData<T> k(key.data(), std::uint32_t(key.size()));
    ASSERT_TRUE(db.fetch(k)) << key;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(k.valueBytes), k.valueLength), value);
  }
  ASSERT_TRUE(db.close(false));
}

// With a log: random stores (empty values too), removes, fetches and iterations between commits, rollbacks,
// close(false), close(true) and reopening, against a model of the committed state and the pending changes.
template <class T>
void runWithLogAgainstMap(std::uint32_t blockSize, std::uint64_t seed, int operations) {
  ScratchPath path("differential-log");
  FileDB<T> db(blockSize);
  ASSERT_TRUE(db.open(path.path(), CreateNew, true));
  // Makes sure the log is really in use; otherwise the rollbacks below would have nothing to undo.
  ASSERT_NE(db.log(), nullptr);
  std::map<std::string, std::string> committed;
  std::map<std::string, std::optional<std::string>> pending;  // nullopt: removed
  auto visible = [&] {
    std::map<std::string, std::string> v = committed;
    for (const auto& [k, value] : pending) {
      // Tests whether the optional holds a value, not whether the string is empty: an empty value
      // is still a record.
      if (value)
        v[k] = *value;
      else
        v.erase(k);
    }
    return v;
  };
  Random rnd{seed};
  const std::uint32_t keys = static_cast<std::uint32_t>(operations / 6 + 10);
  for (int step = 0; step < operations; ++step) {
    const std::uint32_t op = rnd.below(100);
    const std::string key = "k" + std::to_string(rnd.below(keys));
    // Taken before the operation. A commit does not change what is visible, so this is also the
    // state that a commit must make permanent.
    const std::map<std::string, std::string> now = visible();
    if (op < 40) {
      const std::uint32_t length = rnd.below(6) == 0 ? 0 : rnd.below(300);
      std::string value(length, '\0');
      for (char& c : value) c = static_cast<char>(rnd.next());
      if (rnd.below(6) == 0) {
        KeyAddress<T> k(key.data(), std::uint32_t(key.size()), length);
        ASSERT_TRUE(db.store(k, true)) << step;
        // The address is valid only in the object that the key names as its owner, which with a
        // log need not be db itself.
        ASSERT_TRUE(length == 0 || k.owner->writeAt(k.valueAddress, length, value.data())) << step;
      } else {
        KeyData<T> k(key.data(), std::uint32_t(key.size()), value.data(), length);
        ASSERT_TRUE(db.store(k, true)) << step << " code " << db.errorCode();
      }
      pending[key] = value;
    } else if (op < 60) {
      KeyData<T> k(key.data(), std::uint32_t(key.size()));
      const bool present = now.count(key) != 0;
      ASSERT_EQ(db.remove(k), present) << step;
      if (present) {
        // The removal has to be recorded. Merely dropping the key from pending would let its
        // committed value show through again.
        pending[key] = std::nullopt;
      } else {
        ASSERT_EQ(db.errorCode(), KeyNotFound) << step;
      }
    } else if (op < 85) {
      KeyData<T> k(key.data(), std::uint32_t(key.size()));
      const auto it = now.find(key);
      ASSERT_EQ(db.fetch(k), it != now.end()) << step;
      if (it != now.end()) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(k.valueBytes), k.valueLength), it->second) << step;
      }
    } else if (op < 88) {
      ASSERT_EQ(testing::allRecords(db), now) << step;
    } else if (op < 94) {
      ASSERT_TRUE(db.commit()) << step;
      committed = now;
      pending.clear();
    } else if (op < 97) {
      // Only the pending changes go; the fetches and walks that follow show whether the committed
      // values are back.
      ASSERT_TRUE(db.rollback()) << step;
      pending.clear();
    } else {
      const bool commit = rnd.below(2) == 0;
      ASSERT_TRUE(db.close(commit)) << step;
      // close(true) commits what was pending, while close(false) drops it and leaves the committed
      // state as it was.
      if (commit) committed = now;
      pending.clear();
      ASSERT_EQ(testing::findingsOf<T>(path.path()), "") << step;
      ASSERT_TRUE(db.open(path.path(), OpenExisting, true));
      ASSERT_NE(db.log(), nullptr);
    }
  }
  ASSERT_TRUE(db.close(false));
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  // Compares whole maps, so a lost record fails here just as an uncommitted one that reached the
  // file does.
  ASSERT_EQ(testing::allRecords(db), committed);
  ASSERT_TRUE(db.close(false));
}

// 6000 operations give about 360 commits, 180 rollbacks and 180 closes, spread over 1010 keys.
TEST(Differential, WithLogNarrow512) { runWithLogAgainstMap<std::uint32_t>(512, 6, 6000); }
TEST(Differential, WithLogWide1024) { runWithLogAgainstMap<std::uint64_t>(1024, 7, 6000); }

// Small blocks split, double and spill often; the usual block size shows the common case.
TEST(Differential, Narrow128) { runAgainstMap<std::uint32_t>(128, 1, 12000); }
// Each test has a fixed seed of its own, so a failing step can be repeated exactly.
TEST(Differential, Narrow512) { runAgainstMap<std::uint32_t>(512, 2, 12000); }
TEST(Differential, Narrow4096) { runAgainstMap<std::uint32_t>(4096, 3, 12000); }
TEST(Differential, Wide256) { runAgainstMap<std::uint64_t>(256, 4, 12000); }
TEST(Differential, Wide4096) { runAgainstMap<std::uint64_t>(4096, 5, 12000); }

}  // namespace
}  // namespace vanto::filedb
