// Store and delete: where records go on replace, KeyAddress stores, removal, splits and directory doubling.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::address;
using testing::readBytes;
using testing::put;
using testing::ScratchPath;
using testing::word;

template <class T>
class StoreAndRemove : public ::testing::Test {};

TYPED_TEST_SUITE(StoreAndRemove, Variants);

template <class T>
T recordAddressOf(FileDB<T>& db, const std::string& key) {
  KeyAddress<T> k(key.data(), static_cast<std::uint32_t>(key.size()));
  if (!db.fetch(k)) return 0;
  return static_cast<T>(k.valueAddress - k.keyLength);
}

template <class T>
std::string get(FileDB<T>& db, const std::string& key) {
  KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()));
  if (!db.fetch(k)) return "<missing>";
  return std::string(reinterpret_cast<const char*>(k.valueBytes), k.valueLength);
}

TYPED_TEST(StoreAndRemove, ReplacingKeepsTheRecordInPlaceOnlyForTheSameSizeOrUpToEightBytesLess) {
  using T = TypeParam;
  ScratchPath path("replace");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  const std::string key = "replaced-key";
  ASSERT_TRUE(put(db, key, std::string(40, 'a')));
  // A record that stays costs no free space; one that moves gives back its old size and takes its new one (it
  // may land at the same address when that region is the best fit again).
  const struct {
    std::size_t length;
    bool stays;
  } steps[] = {{40, true}, {32, true}, {32, true}, {33, false}, {24, false}, {20, true}, {29, false}};
  std::size_t previous = 40;
  for (const auto& step : steps) {
    const T before = recordAddressOf(db, key);
    const T used = db.usedBytes();
    ASSERT_TRUE(put(db, key, std::string(step.length, 'b')));
    const T now = recordAddressOf(db, key);
    if (step.stays) {
      EXPECT_EQ(now, before) << step.length;
      EXPECT_EQ(db.usedBytes(), used) << step.length;
    } else {
      EXPECT_EQ(db.usedBytes(), T(used + step.length - previous)) << step.length;
    }
    EXPECT_EQ(get(db, key), std::string(step.length, 'b'));
    previous = step.length;
  }
  // Growing by one byte beyond the region moves the record elsewhere: its old region is too small.
  const T before = recordAddressOf(db, key);
  ASSERT_TRUE(put(db, key, std::string(previous + 1, 'c')));
  EXPECT_NE(recordAddressOf(db, key), before);
  // A record of 6 bytes in all is moved (freed and placed again) even when stored again unchanged.
  ASSERT_TRUE(put(db, "tiny", "xy"));
  ASSERT_TRUE(put(db, "tiny", "xy"));
  EXPECT_EQ(get(db, "tiny"), "xy");
  ASSERT_TRUE(db.close(true));
}

// A value rewritten in place with its old length leaves the entry's bytes as they were: its bucket stays unchanged
// and is not written back; any other replacement changes the entry.
TYPED_TEST(StoreAndRemove, OnlyAReplacementThatChangesTheEntryChangesItsBucket) {
  using T = TypeParam;
  using I = FileDBInternals<T>;
  const struct {
    std::size_t length;
    bool changes;
  } cases[] = {{40, false}, {36, true}, {41, true}};
  for (const auto& c : cases) {
    ScratchPath path("replace-entry");
    FileDB<T> db(4096);
    ASSERT_TRUE(db.open(path.path(), CreateNew, false));
    ASSERT_TRUE(put(db, "key", std::string(40, 'a')));
    ASSERT_TRUE(I::flush(db));
    ASSERT_FALSE(I::cache(db).current->dirty);
    ASSERT_TRUE(put(db, "key", std::string(c.length, 'b')));
    EXPECT_EQ(I::cache(db).current->dirty, c.changes) << c.length;
    ASSERT_TRUE(db.close(true));
    ASSERT_TRUE(db.open(path.path(), OpenExisting, false));
    EXPECT_EQ(get(db, "key"), std::string(c.length, 'b')) << c.length;
    ASSERT_TRUE(db.close(true));
  }
}

TYPED_TEST(StoreAndRemove, KeyAddressStoreReservesValueRoomThatTheCallerFills) {
  using T = TypeParam;
  ScratchPath path("keyaddress");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  KeyAddress<T> key("block", 5, 100);
  ASSERT_TRUE(db.store(key, true));
  EXPECT_EQ(key.owner, &db);
  EXPECT_EQ(key.valueLength, 100u);
  // Fresh room from a growth of the file reads as zeros.
  KeyData<T> data("block", 5);
  ASSERT_TRUE(db.fetch(data));
  ASSERT_EQ(data.valueLength, 100u);
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(data.valueBytes[i], 0) << i;
  EXPECT_EQ(data.valueBytes, data.keyBytes + 5);

  std::uint8_t bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<std::uint8_t>(i * 3);
  ASSERT_TRUE(key.owner->writeAt(key.valueAddress, 100, bytes));
  ASSERT_TRUE(db.fetch(data));
  EXPECT_EQ(std::memcmp(data.valueBytes, bytes, 100), 0);

  KeyAddress<T> fetched("block", 5);
  ASSERT_TRUE(db.fetch(fetched));
  EXPECT_EQ(fetched.valueAddress, key.valueAddress);
  EXPECT_EQ(fetched.valueAddress, recordAddressOf(db, "block") + 5);
  std::uint8_t back[100];
  ASSERT_TRUE(db.readAt(fetched.valueAddress, 100, back, false));
  EXPECT_EQ(std::memcmp(back, bytes, 100), 0);
  ASSERT_TRUE(db.close(true));
}

TYPED_TEST(StoreAndRemove, ValueOfLengthZeroAndRemoval) {
  using T = TypeParam;
  ScratchPath path("remove");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  ASSERT_TRUE(put(db, "empty", ""));
  KeyData<T> k("empty", 5);
  ASSERT_TRUE(db.fetch(k));
  EXPECT_EQ(k.valueLength, 0u);
  EXPECT_EQ(k.valueBytes, k.keyBytes + 5);

  KeyData<T> absent("absent", 6);
  EXPECT_FALSE(db.remove(absent));
  EXPECT_EQ(db.errorCode(), KeyNotFound);
  EXPECT_TRUE(db.remove(k));
  KeyData<T> again("empty", 5);
  EXPECT_FALSE(db.fetch(again));
  EXPECT_EQ(db.errorCode(), KeyNotFound);
  EXPECT_FALSE(db.remove(again));
  EXPECT_EQ(db.errorCode(), KeyNotFound);
  ASSERT_TRUE(db.close(true));
}

TYPED_TEST(StoreAndRemove, RemovedEntryIsZeroedWithTheFreeBitAndLookupsWalkPastIt) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  ScratchPath path("walkpast");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  const std::uint32_t capacity = FileDB<T>::bucketCapacityFor(4096);
  // Two keys whose walks start at the same entry (and not at the statistics record's).
  const std::uint32_t statsStart = currentHash(kStatisticsKey, 16) % capacity;
  std::string first, second;
  for (int i = 0; second.empty(); ++i) {
    std::string k = "key" + std::to_string(i);
    const std::uint32_t start = currentHash(reinterpret_cast<const std::uint8_t*>(k.data()), std::uint32_t(k.size())) % capacity;
    if (start == statsStart || start + 1 == statsStart) continue;
    if (first.empty() || start == currentHash(reinterpret_cast<const std::uint8_t*>(first.data()), std::uint32_t(first.size())) % capacity) {
      if (first.empty()) first = k;
      else second = k;
    }
  }
  ASSERT_TRUE(put(db, first, "1"));
  ASSERT_TRUE(put(db, second, "2"));
  ASSERT_TRUE(put(db, first, "1"));  // the moved record keeps its entry
  KeyData<T> k(first.data(), std::uint32_t(first.size()));
  ASSERT_TRUE(db.remove(k));
  EXPECT_EQ(get(db, second), "2");
  ASSERT_TRUE(db.close(true));

  const std::vector<std::uint8_t> f = readBytes(path.path());
  const std::uint32_t start = currentHash(reinterpret_cast<const std::uint8_t*>(first.data()), std::uint32_t(first.size())) % capacity;
  const std::size_t e = 8192 + L::kBucketHeadSize + start * L::kEntrySize;
  EXPECT_EQ(word(f, e), 0x80000000u);
  for (std::size_t i = e + 4; i < e + L::kEntrySize; ++i) EXPECT_EQ(f[i], 0) << i;
  EXPECT_EQ(word(f, e + L::kEntrySize + L::kEntryKeyLength), second.size());
  EXPECT_EQ(word(f, 8192 + L::kBucketOccupied), 2u);  // the second key and the statistics record
}

// Distinct bucket addresses in directory order.
template <class T>
std::vector<T> distinctBuckets(const std::vector<std::uint8_t>& f, std::size_t directory, std::uint32_t entries) {
  std::vector<T> result;
  for (std::uint32_t i = 0; i < entries; ++i) {
    T a = address<T>(f, directory + i * sizeof(T));
    if (result.empty() || result.back() != a) result.push_back(a);
  }
  return result;
}

TYPED_TEST(StoreAndRemove, AFullBucketBelowTheGlobalDepthSplitsWithoutDoubling) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  ScratchPath path("split");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  const std::uint32_t capacity = FileDB<T>::bucketCapacityFor(4096);
  // The statistics record and capacity - 1 keys fill the bucket; one more splits it.
  for (std::uint32_t i = 0; i < capacity; ++i) ASSERT_TRUE(put(db, "k" + std::to_string(i), "v")) << i;
  ASSERT_TRUE(db.close(true));
  std::vector<std::uint8_t> f = readBytes(path.path());
  const std::uint32_t depth = word(f, L::kHeaderDepth);
  const std::uint32_t entries = 1u << depth;
  EXPECT_EQ(depth, sizeof(T) == 8 ? 9u : 10u);
  EXPECT_EQ(address<T>(f, L::kHeaderDirAddress), T(4096));
  std::vector<T> buckets = distinctBuckets<T>(f, 4096, entries);
  ASSERT_EQ(buckets.size(), 2u);
  // Each half is referenced by half of the old run, and has local depth 1.
  EXPECT_EQ(address<T>(f, 4096 + (entries / 2 - 1) * sizeof(T)), buckets[0]);
  EXPECT_EQ(address<T>(f, 4096 + (entries / 2) * sizeof(T)), buckets[1]);
  std::uint32_t total = 0;
  for (T b : buckets) {
    EXPECT_EQ(word(f, b + L::kBucketLocalDepth), 1u);
    total += word(f, b + L::kBucketOccupied);
  }
  EXPECT_EQ(total, capacity + 1);
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  for (std::uint32_t i = 0; i < capacity; ++i) EXPECT_EQ(get(db, "k" + std::to_string(i)), "v") << i;
  ASSERT_TRUE(db.close(false));
}

TYPED_TEST(StoreAndRemove, AFullBucketAtTheGlobalDepthDoublesTheDirectory) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  ScratchPath path("double");
  const std::uint32_t b = sizeof(T) == 8 ? 256 : 128;
  FileDB<T> db(b);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  const std::uint32_t startDepth = sizeof(T) == 8 ? 5 : 5;  // 256/8 and 128/4 entries
  std::uint32_t n = 0;
  for (; n < 2000; ++n) {
    ASSERT_TRUE(put(db, "key-" + std::to_string(n), "value-" + std::to_string(n))) << n;
    ASSERT_TRUE(db.commit());
    if (word(readBytes(path.path()), L::kHeaderDepth) > startDepth) break;
  }
  ASSERT_LT(n, 2000u);
  std::vector<std::uint8_t> f = readBytes(path.path());
  const std::uint32_t depth = word(f, L::kHeaderDepth);
  EXPECT_EQ(depth, startDepth + 1);
  EXPECT_EQ(word(f, L::kHeaderDirSize), (1u << depth) * sizeof(T));
  const T dir = address<T>(f, L::kHeaderDirAddress);
  EXPECT_NE(dir, T(b));  // the doubled directory has its own region
  // Every bucket's run is aligned and as long as its local depth says.
  const std::uint32_t entries = 1u << depth;
  for (std::uint32_t i = 0; i < entries;) {
    const T bucket = address<T>(f, dir + i * sizeof(T));
    const std::uint32_t l = word(f, bucket + L::kBucketLocalDepth);
    ASSERT_LE(l, depth);
    const std::uint32_t run = 1u << (depth - l);
    ASSERT_EQ(i % run, 0u) << i;
    for (std::uint32_t k = 0; k < run; ++k) ASSERT_EQ(address<T>(f, dir + (i + k) * sizeof(T)), bucket) << i + k;
    i += run;
  }
  for (std::uint32_t i = 0; i <= n; ++i) EXPECT_EQ(get(db, "key-" + std::to_string(i)), "value-" + std::to_string(i));
  ASSERT_TRUE(db.close(true));
}

TYPED_TEST(StoreAndRemove, SplitThatLeavesOneHalfFullSplitsAgainBeforeInserting) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  ScratchPath path("resplit");
  const std::uint32_t b = sizeof(T) == 8 ? 256 : 128;
  const std::uint32_t capacity = FileDB<T>::bucketCapacityFor(b);
  FileDB<T> db(b);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  // Keys whose hashes share the top bit with the statistics record: the first split (on bit 30) puts them all
  // into one half, which is full again and splits on bit 29, where they differ, before the key goes in.
  const std::uint32_t stats = currentHash(kStatisticsKey, 16);
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < capacity; ++i) {
    std::string k = "s" + std::to_string(i);
    std::uint32_t h = currentHash(reinterpret_cast<const std::uint8_t*>(k.data()), std::uint32_t(k.size()));
    const bool sameBit29 = ((h >> 29) & 1) == ((stats >> 29) & 1);
    if ((h >> 30) == (stats >> 30) && sameBit29 == (keys.size() % 2 == 0)) keys.push_back(k);
  }
  for (const std::string& k : keys) ASSERT_TRUE(put(db, k, "v")) << k;
  ASSERT_TRUE(db.close(true));
  std::vector<std::uint8_t> f = readBytes(path.path());
  const std::uint32_t depth = word(f, L::kHeaderDepth);
  const T dir = address<T>(f, L::kHeaderDirAddress);
  std::vector<T> buckets = distinctBuckets<T>(f, dir, 1u << depth);
  EXPECT_EQ(buckets.size(), 3u);
  std::set<std::uint32_t> depths;
  for (T bucket : buckets) depths.insert(word(f, bucket + L::kBucketLocalDepth));
  EXPECT_EQ(depths, (std::set<std::uint32_t>{1, 2}));
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  for (const std::string& k : keys) EXPECT_EQ(get(db, k), "v") << k;
  ASSERT_TRUE(db.close(false));
}

}  // namespace
}  // namespace vanto::filedb
