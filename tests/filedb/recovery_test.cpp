// Recovery of damaged files: a table of damages done to a file of several thousand records in buckets of several
// depths, with replaced and removed records and spilled free-region lists. For each damage the new file must be
// sound, hold every record whose bucket and own bytes the damage left alone, and hold no key that the file did not
// hold (where the header and directory survived: no record removed or replaced before the damage either).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "filedb/hash_functions.h"
#include "filedb/recovery.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::ScratchPath;

constexpr std::uint32_t kBlock = 512;  // small blocks: many buckets, deep directories, lists that spill

struct Span {
  std::uint64_t start;
  std::uint64_t size;
  bool meets(const Span& o) const { return start < o.start + o.size && o.start < start + size; }
};

// The sound file, what it holds, and where each live record and its bucket lie.
struct Original {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> live;
  std::map<std::string, std::set<std::string>> ever;  // every value each key ever had
  std::map<std::string, std::pair<Span, Span>> places;  // key -> (its bucket, its record)
  Span header{0, 0};
  Span directory{0, 0};
  Span mainList{0, 0};
  Span spilledList{0, 0};
  std::vector<std::uint64_t> bucketAddresses;
};

std::string value(int i, int round) { return "value-" + std::to_string(i) + "-" + std::string(std::size_t(i % 37 + round * 5), 'v'); }

template <class T>
Original makeOriginal(const std::u16string& path) {
  using L = DiskLayout<T>;
  Original o;
  {
    FileDB<T> db(kBlock);
    EXPECT_TRUE(db.open(path, CreateNew, false));
    auto store = [&](const std::string& k, const std::string& v) {
      EXPECT_TRUE(testing::put(db, k, v));
      o.live[k] = v;
      o.ever[k].insert(v);
    };
    for (int i = 0; i < 4000; ++i) store("key" + std::to_string(i), value(i, 0));
    for (int i = 0; i < 4000; i += 7) store("key" + std::to_string(i), value(i, 1));  // moved: longer values
    for (int i = 3; i < 4000; i += 11) {
      const std::string k = "key" + std::to_string(i);
      KeyData<T> key(k.data(), static_cast<std::uint32_t>(k.size()));
      EXPECT_TRUE(db.remove(key));
      o.live.erase(k);
    }
    EXPECT_TRUE(db.close(true));
  }
  EXPECT_EQ(testing::findingsOf<T>(path), "");
  o.bytes = testing::readBytes(path);
  const std::uint32_t depth = testing::word(o.bytes, L::kHeaderDepth);
  const std::uint64_t dir = testing::address<T>(o.bytes, L::kHeaderDirAddress);
  o.header = {0, L::kHeaderSize};
  o.directory = {dir, testing::word(o.bytes, L::kHeaderDirSize)};
  o.mainList = {L::kHeaderSize, kBlock - L::kHeaderSize};
  const std::uint64_t link = testing::address<T>(o.bytes, L::kHeaderSize + L::kListLink);
  EXPECT_NE(link, 0u) << "the fixture should have spilled its free-region list";
  const std::uint32_t half = FileDB<T>::listCapacityFor(kBlock) / 2;
  o.spilledList = {link, L::kListHeadSize + std::uint64_t(half) * L::kRegionSize};
  std::set<std::uint64_t> buckets;
  for (std::uint64_t i = 0; i < (std::uint64_t(1) << depth); ++i)
    buckets.insert(testing::address<T>(o.bytes, dir + i * L::kAddressSize));
  o.bucketAddresses.assign(buckets.begin(), buckets.end());

  FileDB<T> db(kBlock);
  EXPECT_TRUE(db.open(path, ReadOnly, false));
  for (const auto& [k, v] : o.live) {
    KeyAddress<T> where(k.data(), static_cast<std::uint32_t>(k.size()));
    EXPECT_TRUE(db.fetch(where));
    const std::uint32_t h = currentHash(reinterpret_cast<const std::uint8_t*>(k.data()), std::uint32_t(k.size()));
    const std::uint64_t bucket = testing::address<T>(o.bytes, dir + std::uint64_t(h >> (31 - depth)) * L::kAddressSize);
    o.places[k] = {Span{bucket, kBlock}, Span{std::uint64_t(where.valueAddress) - k.size(), k.size() + v.size()}};
  }
  db.close(false);
  return o;
}

// One damage: changes the bytes and gives the spans it touched.
using Damage = std::function<std::vector<Span>(std::vector<std::uint8_t>&, const Original&)>;

std::vector<Span> overwrite(std::vector<std::uint8_t>& bytes, Span s, std::mt19937& random) {
  for (std::uint64_t i = s.start; i < s.start + s.size && i < bytes.size(); ++i) bytes[i] = std::uint8_t(random());
  return {s};
}

Damage randomBlocks(int count) {
  return [count](std::vector<std::uint8_t>& bytes, const Original&) {
    std::mt19937 random(1000 + count);
    std::vector<Span> spans;
    const std::uint64_t blocks = bytes.size() / kBlock;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t block = 1 + random() % (blocks - 1);
      overwrite(bytes, {block * kBlock, kBlock}, random);
      spans.push_back({block * kBlock, kBlock});
    }
    return spans;
  };
}

Damage overwritten(Span Original::*which) {
  return [which](std::vector<std::uint8_t>& bytes, const Original& o) {
    std::mt19937 random(7);
    return overwrite(bytes, o.*which, random);
  };
}

struct DamageCase {
  const char* name;
  Damage damage;
};

const std::vector<DamageCase>& damages() {
  static const std::vector<DamageCase> table = {
      {"nothing", [](std::vector<std::uint8_t>&, const Original&) { return std::vector<Span>{}; }},
      {"one random block", randomBlocks(1)},
      {"a few random blocks", randomBlocks(6)},
      {"many random blocks", randomBlocks(60)},
      {"the header", overwritten(&Original::header)},
      {"the free-region list", overwritten(&Original::mainList)},
      {"a spilled free-region list", overwritten(&Original::spilledList)},
      {"the directory", overwritten(&Original::directory)},
      {"cut short", [](std::vector<std::uint8_t>& bytes, const Original&) {
         const std::uint64_t cut = bytes.size() * 3 / 5 + 123;
         const std::vector<Span> spans = {{cut, bytes.size() - cut}};
         bytes.resize(cut);
         return spans;
       }},
      {"a range of zeros", [](std::vector<std::uint8_t>& bytes, const Original&) {
         const Span s{bytes.size() / 3 + 77, bytes.size() / 8};
         std::fill(bytes.begin() + std::ptrdiff_t(s.start), bytes.begin() + std::ptrdiff_t(s.start + s.size), 0);
         return std::vector<Span>{s};
       }},
      {"a bucket overwritten by a copy of another", [](std::vector<std::uint8_t>& bytes, const Original& o) {
         const std::uint64_t from = o.bucketAddresses[1], to = o.bucketAddresses[o.bucketAddresses.size() / 2];
         std::copy(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(from + kBlock),
                   bytes.begin() + std::ptrdiff_t(to));
         return std::vector<Span>{{to, kBlock}};
       }},
  };
  return table;
}

template <class T>
class Recovery : public ::testing::Test {};
TYPED_TEST_SUITE(Recovery, Variants);

TYPED_TEST(Recovery, EveryDamageGivesASoundFileOfTheSurvivingRecords) {
  using T = TypeParam;
  ScratchPath sound("sound");
  const Original o = makeOriginal<T>(sound.path());
  ASSERT_GT(o.bucketAddresses.size(), 100u);
  for (const DamageCase& c : damages()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = o.bytes;
    const std::vector<Span> spans = c.damage(bytes, o);
    auto untouched = [&](const Span& s) {
      return std::none_of(spans.begin(), spans.end(), [&](const Span& d) { return d.meets(s); });
    };
    ScratchPath damaged("damaged"), out("out");
    ASSERT_TRUE(testing::writeBytes(damaged.path(), bytes));
    const RecoverySummary s = recoverDatabaseFile(damaged.path(), out.path());
    ASSERT_TRUE(s.written) << s.problem;
    EXPECT_EQ(s.offsetBits, 8 * sizeof(T));
    EXPECT_EQ(s.blockSize, kBlock);
    EXPECT_EQ(testing::readBytes(damaged.path()), bytes) << "the damaged file was written to";
    EXPECT_EQ(testing::findingsOf<T>(out.path()), "");

    FileDB<T> db(kBlock);
    ASSERT_TRUE(db.open(out.path(), ReadOnly, false));
    const std::map<std::string, std::string> got = testing::allRecords(db);
    db.close(false);
    EXPECT_EQ(got.size(), s.recordsRecovered);
    std::size_t missing = 0;
    for (const auto& [k, where] : o.places)
      if (untouched(where.first) && untouched(where.second)) {
        auto it = got.find(k);
        missing += it == got.end() || it->second != o.live.at(k);
      }
    EXPECT_EQ(missing, 0u) << "records whose bucket and bytes survived";
    // With header and directory intact the directory decides: nothing removed or replaced comes back.
    const bool directoryIntact = untouched(o.header) && untouched(o.directory);
    std::size_t foreign = 0, stale = 0;
    for (const auto& [k, v] : got) {
      auto ever = o.ever.find(k);
      if (ever == o.ever.end() || ever->second.count(v) == 0)
        ++foreign;
      else if (o.live.count(k) == 0 || o.live.at(k) != v)
        ++stale;
    }
    EXPECT_EQ(foreign, 0u) << "keys or values that the file never held";
    if (directoryIntact) {
      EXPECT_EQ(stale, 0u) << "records removed or replaced before the damage";
    }
    if (directoryIntact) {
      EXPECT_TRUE(s.directoryUsed);
    }
    if (spans.empty()) {
      EXPECT_TRUE(s.complete());
      EXPECT_EQ(got, o.live);
    }
  }
}

TYPED_TEST(Recovery, ALegacyHashFileComesBackUnderTheCurrentHash) {
  using T = TypeParam;
  ScratchPath legacy("legacy"), out("out");
  testing::makeLegacyHashFile<T>(legacy.path(), 3000);
  std::vector<std::uint8_t> bytes = testing::readBytes(legacy.path());
  std::fill(bytes.begin(), bytes.begin() + 64, 0);  // the header too: the variant and block size must be found
  ASSERT_TRUE(testing::writeBytes(legacy.path(), bytes));
  const RecoverySummary s = recoverDatabaseFile(legacy.path(), out.path());
  ASSERT_TRUE(s.written) << s.problem;
  EXPECT_FALSE(s.headerIntact);
  EXPECT_EQ(s.blockSize, 4096u);
  EXPECT_EQ(s.legacyHashRecords, 3000u);
  EXPECT_EQ(s.currentHashRecords, 0u);
  EXPECT_EQ(testing::findingsOf<T>(out.path()), "");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(out.path(), ReadOnly, false));
  EXPECT_EQ(db.hashMode(), CurrentHash);
  const std::map<std::string, std::string> got = testing::allRecords(db);
  EXPECT_EQ(got.size(), 3000u);
  for (const auto& [k, v] : got) EXPECT_EQ(k, v);
}

TYPED_TEST(Recovery, TheOptionsOverrideAndNothingIsWrittenOverAnExistingFile) {
  using T = TypeParam;
  ScratchPath sound("sound"), out("out");
  const Original o = makeOriginal<T>(sound.path());
  RecoveryOptions wrong;
  wrong.offsetBits = sizeof(T) == 4 ? 64 : 32;
  wrong.blockSize = kBlock;
  const RecoverySummary none = recoverDatabaseFile(sound.path(), out.path(), wrong);
  EXPECT_FALSE(none.written);
  EXPECT_FALSE(platform::pathExists(out.path()));
  RecoveryOptions legacyOnly;
  legacyOnly.legacyHashOnly = true;  // the file's keys are placed by the current hash: no entry counts
  EXPECT_FALSE(recoverDatabaseFile(sound.path(), out.path(), legacyOnly).written);
  EXPECT_FALSE(platform::pathExists(out.path() + u".partial"));

  ASSERT_TRUE(recoverDatabaseFile(sound.path(), out.path()).complete());
  const std::vector<std::uint8_t> first = testing::readBytes(out.path());
  const RecoverySummary again = recoverDatabaseFile(sound.path(), out.path());
  EXPECT_FALSE(again.written);
  EXPECT_EQ(again.problem, "the output file exists already");
  EXPECT_EQ(testing::readBytes(out.path()), first);
}

// Values as long as a bucket's occupied count and keys shorter than its depth bound make the inside of a real
// bucket, seen an entry or two off, look like a bucket head; with the header lost, such a place must not decide
// any hash (it did hide records and mark live ones as possibly stale).
TYPED_TEST(Recovery, TheInsideOfABucketIsNoBucket) {
  using T = TypeParam;
  ScratchPath sound("sound"), out("out");
  std::map<std::string, std::string> records;
  {
    FileDB<T> db(4096);
    ASSERT_TRUE(db.open(sound.path(), CreateNew, false));
    std::mt19937_64 random(5);
    for (int i = 0; i < 40000; ++i) {
      std::string key(16, '\0'), value(100, '\0');
      for (char& c : key) c = static_cast<char>(random());
      for (std::size_t k = 0; k < value.size(); ++k) value[k] = static_cast<char>(k * 7);
      ASSERT_TRUE(testing::put(db, key, value));
      records[key] = value;
    }
    ASSERT_TRUE(db.close(true));
  }
  std::vector<std::uint8_t> bytes = testing::readBytes(sound.path());
  std::fill(bytes.begin(), bytes.begin() + DiskLayout<T>::kHeaderSize, 0);
  ASSERT_TRUE(testing::writeBytes(sound.path(), bytes));
  const RecoverySummary s = recoverDatabaseFile(sound.path(), out.path());
  ASSERT_TRUE(s.written) << s.problem;
  EXPECT_EQ(s.dropped.total(), 0u);
  EXPECT_EQ(s.fromSplitBlocks, 0u);
  EXPECT_EQ(s.conflicts, 0u);
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(out.path(), ReadOnly, false));
  EXPECT_EQ(testing::allRecords(db), records);
}

// Bytes made to look like a bucket head every 60 bytes, under a header that claims blocks of 64 KiB: each such
// place has all its 3273 entries occupied (and none of them valid), so each would have all of them looked at.
// The work is bounded by the bytes searched (then only places at multiples of the block size are tried): this
// ends soon, with nothing written.
TEST(RecoveryOfHostileBytes, BucketLookalikesEverywhereEndInBoundedWork) {
  using L = DiskLayout<std::uint32_t>;
  const std::uint32_t capacity = (65536 - L::kBucketHeadSize) / L::kEntrySize;
  std::vector<std::uint8_t> bytes(4u << 20);
  for (std::size_t at = 0; at + L::kBucketHeadSize <= bytes.size(); at += L::kBucketHeadSize)
    store32(&bytes[at + L::kBucketOccupied], capacity);
  store32(&bytes[0], L::kMagic);
  store32(&bytes[4], 65536);
  ScratchPath hostile("hostile"), out("out");
  ASSERT_TRUE(testing::writeBytes(hostile.path(), bytes));
  const RecoverySummary s = recoverDatabaseFile(hostile.path(), out.path());
  EXPECT_FALSE(s.written);
  EXPECT_FALSE(platform::pathExists(out.path()));
}

}  // namespace
}  // namespace vanto::filedb
