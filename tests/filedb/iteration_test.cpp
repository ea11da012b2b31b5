// firstKey and nextKey, and the round-robin bucket cache they walk through.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::put;
using testing::ScratchPath;

template <class T>
class Iteration : public ::testing::Test {};

TYPED_TEST_SUITE(Iteration, Variants);

TYPED_TEST(Iteration, AFileWithOnlyTheStatisticsRecordHasNoFirstKey) {
  using T = TypeParam;
  ScratchPath path("iter-empty");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  KeyData<T> k;
  EXPECT_FALSE(db.firstKey(k));
  EXPECT_EQ(db.errorCode(), NoNextElement);
  EXPECT_FALSE(db.nextKey(k));
  EXPECT_EQ(db.errorCode(), NoNextElement);
  ASSERT_TRUE(db.close(true));
}

TYPED_TEST(Iteration, NextKeyBeforeAnyFirstKeyFailsWith1019) {
  using T = TypeParam;
  ScratchPath path("iter-1019");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  ASSERT_TRUE(put(db, "a", "b"));
  KeyData<T> k;
  EXPECT_FALSE(db.nextKey(k));
  EXPECT_EQ(db.errorCode(), NextNotInitialized);
  ASSERT_TRUE(db.close(true));
}

TYPED_TEST(Iteration, EveryRecordOnceAcrossSplitsForEveryKindOfKey) {
  using T = TypeParam;
  ScratchPath path("iter-all");
  const std::uint32_t blockSize = sizeof(T) == 8 ? 256 : 128;
  FileDB<T> db(blockSize);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 500; ++i) {
    std::string k = "key" + std::to_string(i * 7919);
    std::string v(static_cast<std::size_t>(i % 13), static_cast<char>('a' + i % 26));
    ASSERT_TRUE(put(db, k, v));
    expected[k] = v;
  }
  for (bool reopen : {false, true}) {
    if (reopen) {
      ASSERT_TRUE(db.close(true));
      ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
    }
    // KeyData: key and value bytes.
    std::map<std::string, std::string> seen;
    KeyData<T> k;
    for (bool more = db.firstKey(k); more; more = db.nextKey(k)) {
      std::string key(reinterpret_cast<const char*>(k.keyBytes), k.keyLength);
      EXPECT_TRUE(seen.emplace(key, std::string(reinterpret_cast<const char*>(k.valueBytes), k.valueLength)).second)
          << "twice: " << key;
      EXPECT_EQ(k.hash, currentHash(k.keyBytes, k.keyLength));
    }
    EXPECT_EQ(db.errorCode(), NoNextElement);
    EXPECT_EQ(k.hash, currentHash(k.keyBytes, k.keyLength)) << "the key that the walk's end leaves";
    EXPECT_EQ(seen, expected);
    // KeyAddress: keys and value places.
    std::set<std::string> keys;
    KeyAddress<T> a;
    for (bool more = db.firstKey(a); more; more = db.nextKey(a)) {
      std::string key(reinterpret_cast<const char*>(a.keyBytes), a.keyLength);
      keys.insert(key);
      ASSERT_EQ(a.valueLength, expected[key].size());
      std::string value(a.valueLength, '\0');
      ASSERT_TRUE(db.readAt(a.valueAddress, a.valueLength, value.data(), false));
      EXPECT_EQ(value, expected[key]);
    }
    EXPECT_EQ(keys.size(), expected.size());
  }
  ASSERT_TRUE(db.close(false));
}

// A fetch between two nextKey calls moves the iteration to the record it found: the next nextKey returns the
// record after it in walk order, wherever the fetch found its bucket.
TYPED_TEST(Iteration, AFetchMovesTheIterationToTheRecordItFound) {
  using T = TypeParam;
  ScratchPath path("iter-fetch");
  const std::uint32_t blockSize = 512;
  {
    FileDB<T> db(blockSize);
    ASSERT_TRUE(db.open(path.path(), CreateNew, false));
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(put(db, "key" + std::to_string(i * 7919), std::string(i % 17, 'v')));
    ASSERT_TRUE(db.close(true));
  }
  auto keyOf = [](const KeyData<T>& k) { return std::string(reinterpret_cast<const char*>(k.keyBytes), k.keyLength); };
  auto walkOrder = [&](FileDB<T>& db) {
    std::vector<std::string> order;
    KeyData<T> k;
    for (bool more = db.firstKey(k); more; more = db.nextKey(k)) order.push_back(keyOf(k));
    return order;
  };
  struct Case {
    const char* name;
    // Prepares the open object before the iteration starts; the fetched record is `fetched`.
    std::function<void(FileDB<T>&, const std::string& fetched)> before;
  };
  const Case cases[] = {
      // Every bucket was walked into a slot and is unchanged there.
      {"in a slot, unchanged", [&](FileDB<T>& db, const std::string&) { walkOrder(db); }},
      // The fetched record's bucket holds a change in its slot (the longer value moved the record).
      {"in a slot, changed", [&](FileDB<T>& db, const std::string& fetched) {
         walkOrder(db);
         ASSERT_TRUE(put(db, fetched, std::string(40, 'w')));
       }},
      // Only fetches ran: most buckets were read where they lie (the file is mapped after a few dozen reads).
      {"outside the slots", [&](FileDB<T>& db, const std::string&) {
         KeyData<T> k;
         for (int i = 0; i < 100; ++i) {
           const std::string key = "key" + std::to_string(i * 7919);
           k.setKey(key.data(), static_cast<std::uint32_t>(key.size()));
           ASSERT_TRUE(db.fetch(k));
         }
       }},
  };
  std::vector<std::string> order;
  {
    FileDB<T> db(blockSize);
    ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
    order = walkOrder(db);
    ASSERT_TRUE(db.close(false));
  }
  ASSERT_EQ(order.size(), 600u);
  for (const Case& c : cases) {
    for (std::size_t j : {std::size_t(3), order.size() / 2, order.size() - 2}) {
      SCOPED_TRACE(std::string(c.name) + ", record " + std::to_string(j));
      FileDB<T> db(blockSize);
      ASSERT_TRUE(db.open(path.path(), OpenExisting, false));
      c.before(db, order[j]);
      KeyData<T> k;
      ASSERT_TRUE(db.firstKey(k));
      k.setKey(order[j].data(), static_cast<std::uint32_t>(order[j].size()));
      ASSERT_TRUE(db.fetch(k));
      ASSERT_TRUE(db.nextKey(k));
      EXPECT_EQ(keyOf(k), order[j + 1]);
      ASSERT_TRUE(db.close(false));
    }
  }
}

// The cache as the format describes it: B slots, a linear search, round-robin replacement.
template <class T>
struct CacheModel {
  explicit CacheModel(std::size_t slots) : slot(slots, 0) {}
  void select(T address) {
    for (T a : slot)
      if (a == address) return;
    if (slot[victim] != 0) {
      victim = (victim + 1) % slot.size();
      slot[victim] = 0;
    }
    slot[victim] = address;
  }
  std::int32_t slotOf(T address) const {
    for (std::size_t i = 0; i < slot.size(); ++i)
      if (slot[i] == address) return static_cast<std::int32_t>(i);
    return -1;
  }
  std::vector<T> slot;
  std::size_t victim = 0;
};

// B slots: with B = 128 (256) the cache holds 128 (256) buckets, and the records fill many more buckets than that.
template <class T>
constexpr std::uint32_t kCacheTestBlockSize = sizeof(T) == 8 ? 256 : 128;
template <class T>
constexpr int kCacheTestRecords = sizeof(T) == 8 ? 2500 : 1200;
inline std::string cacheTestKey(int i) { return "r" + std::to_string(i); }

// A file of kCacheTestRecords records "r<i>", made, closed and opened again: the cache holds only what open read.
template <class T>
void makeAndReopenCacheTestFile(FileDB<T>& db, const std::u16string& path) {
  ASSERT_TRUE(db.open(path, CreateNew, false));
  for (int i = 0; i < kCacheTestRecords<T>; ++i) ASSERT_TRUE(put(db, cacheTestKey(i), "v"));
  ASSERT_TRUE(db.close(true));
  ASSERT_TRUE(db.open(path, OpenExisting, false));
}

TYPED_TEST(Iteration, TheCacheFillsAndReplacesItsBSlotsRoundRobinAndWritesBackChangedBuckets) {
  using T = TypeParam;
  using I = FileDBInternals<T>;
  ScratchPath path("iter-cache");
  const std::uint32_t blockSize = kCacheTestBlockSize<T>;
  FileDB<T> db(blockSize);
  ASSERT_NO_FATAL_FAILURE(makeAndReopenCacheTestFile(db, path.path()));
  BucketCache<T>& c = I::cache(db);
  CacheModel<T> model(blockSize);
  // Open looked up the statistics record: its bucket is the first one in the cache, in slot 0.
  ASSERT_NE(c.current, nullptr);
  model.select(c.current->address);
  EXPECT_EQ(db.cacheSlotOf(c.current->address), 0);
  // A change to a bucket that the walk below pushes out of the cache: it must be written back, not lost.
  KeyData<T> first;
  ASSERT_TRUE(db.firstKey(first));
  const T changedBucket = c.current->address;
  model.select(changedBucket);
  const std::string changedKey(reinterpret_cast<const char*>(first.keyBytes), first.keyLength);
  ASSERT_TRUE(put(db, changedKey, "changed value"));
  // The walk selects every bucket once, in directory order (empty ones too).
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < c.directory.entries.size(); ++i) {
    if (i > 0 && c.directory.entries[i] == c.directory.entries[i - 1]) continue;
    model.select(c.directory.entries[i]);
    ++distinct;
  }
  KeyAddress<T> k;
  for (bool more = db.firstKey(k); more; more = db.nextKey(k)) {
  }
  EXPECT_EQ(db.errorCode(), NoNextElement);
  ASSERT_GT(distinct, blockSize + 2);
  for (std::size_t i = 0; i < model.slot.size(); ++i)
    EXPECT_EQ(db.cacheSlotOf(model.slot[i]), static_cast<std::int32_t>(i)) << i;
  EXPECT_EQ(db.cacheSlotOf(changedBucket), model.slotOf(changedBucket));
  ASSERT_NE(model.slotOf(changedBucket), 1);  // it left its slot

  // Nothing flushes while the object stays open: the second reader sees the value only if the replaced bucket
  // was written when it left the cache.
  {
    FileDB<T> reader(blockSize);
    ScratchPath copy("snapshot");
    ASSERT_TRUE(reader.open(testing::snapshot(path.path(), copy), ReadOnly, false));
    KeyData<T> probe(changedKey.data(), static_cast<std::uint32_t>(changedKey.size()));
    ASSERT_TRUE(reader.fetch(probe));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(probe.valueBytes), probe.valueLength), "changed value");
    reader.close(false);
  }
  ASSERT_TRUE(db.close(true));
}

// A long run of fetches lets every unchanged slot but the current one give back its bucket's memory; the slot keeps
// its bucket's address, so that replacement goes on as the model says, and a bucket selected again is read in
// again into its own slot. A slot that holds changes keeps them until they are written.
TYPED_TEST(Iteration, AfterALongRunOfFetchesUnchangedSlotsGiveBackTheirBucketsAndReadThemInAgain) {
  using T = TypeParam;
  using I = FileDBInternals<T>;
  ScratchPath path("iter-release");
  const std::uint32_t blockSize = kCacheTestBlockSize<T>;
  FileDB<T> db(blockSize);
  ASSERT_NO_FATAL_FAILURE(makeAndReopenCacheTestFile(db, path.path()));
  const int records = kCacheTestRecords<T>;
  auto keyOf = cacheTestKey;
  BucketCache<T>& c = I::cache(db);
  // A walk fills every slot; then one change, in a bucket of its own slot.
  KeyAddress<T> walked;
  for (bool more = db.firstKey(walked); more; more = db.nextKey(walked)) {
  }
  const std::string changedKey = keyOf(7);
  ASSERT_TRUE(put(db, changedKey, "changed"));
  const T changedBucket = c.current->address;
  // The model starts from the slots as they are now.
  CacheModel<T> model(blockSize);
  ASSERT_EQ(c.slots.size(), model.slot.size());
  for (std::size_t i = 0; i < c.slots.size(); ++i) model.slot[i] = c.slots[i]->address;
  model.victim = static_cast<std::size_t>(c.victim);
  ASSERT_EQ(db.cacheSlotOf(changedBucket), model.slotOf(changedBucket));

  // One fetch short of the run, nothing is given back.
  const std::uint64_t run = c.fetchesBeforeRelease();
  auto fetch = [&](std::uint64_t n) {
    const std::string key = keyOf(static_cast<int>(n % records));
    KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()));
    return db.fetch(k);
  };
  for (std::uint64_t n = 0; n + 1 < run; ++n) ASSERT_TRUE(fetch(n));
  for (std::size_t i = 0; i < c.slots.size(); ++i) ASSERT_NE(c.slots[i], nullptr) << i;
  ASSERT_TRUE(fetch(run));
  std::size_t released = 0;
  for (std::size_t i = 0; i < model.slot.size(); ++i) {
    const bool kept = c.slots[i] != nullptr;
    EXPECT_EQ(kept, model.slot[i] == changedBucket) << i;
    if (!kept) {
      EXPECT_EQ(c.released[i], model.slot[i]) << i;
      ++released;
    }
    EXPECT_EQ(db.cacheSlotOf(model.slot[i]), static_cast<std::int32_t>(i)) << i;
  }
  EXPECT_EQ(released, model.slot.size() - 1);
  EXPECT_TRUE(c.slots[static_cast<std::size_t>(model.slotOf(changedBucket))]->dirty);

  // A second walk: buckets still in a slot are read in again there, the others replace slots round-robin.
  std::size_t count = 0;
  for (std::size_t i = 0; i < c.directory.entries.size(); ++i)
    if (i == 0 || c.directory.entries[i] != c.directory.entries[i - 1]) model.select(c.directory.entries[i]);
  for (bool more = db.firstKey(walked); more; more = db.nextKey(walked)) ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(records));
  for (std::size_t i = 0; i < model.slot.size(); ++i) {
    EXPECT_NE(c.slots[i], nullptr) << i;
    EXPECT_EQ(db.cacheSlotOf(model.slot[i]), static_cast<std::int32_t>(i)) << i;
  }
  ASSERT_TRUE(db.close(true));
  ASSERT_TRUE(db.open(path.path(), OpenExisting, false));
  KeyData<T> probe(changedKey.data(), static_cast<std::uint32_t>(changedKey.size()));
  ASSERT_TRUE(db.fetch(probe));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(probe.valueBytes), probe.valueLength), "changed");
  ASSERT_TRUE(db.close(true));
}

}  // namespace
}  // namespace vanto::filedb
