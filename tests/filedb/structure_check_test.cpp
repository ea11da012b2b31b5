// The structural check: sound files give no finding and the right facts; each small damage gives its finding.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "filedb/structure_check.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::readBytes;
using testing::ScratchPath;
using testing::writeBytes;

// Joins the findings for failure messages and text searches, with two spaces before each and a
// line feed after it. A report without findings gives an empty string, and the count in unlisted
// does not show here.
std::string listing(const StructureReport& r) {
  std::string all;
  for (const std::string& f : r.findings) all += "  " + f + "\n";
  return all;
}

// Fixture that gives a test a newly built sound database in a scratch file, with the same bytes in
// memory as good. A test copies good, damages the copy and hands it to check(), which puts it on
// disk and runs the checker. The helpers read their offsets from good and not from the copy, so
// they still give the sound places after parts of the copy are overwritten. Those offsets fit the
// copy because the tests patch bytes in place or append at the end; nothing is shifted.
template <class T>
class StructureCheck : public ::testing::Test {
 protected:
  using L = DiskLayout<T>;
  // Small blocks leave room for few entries in a bucket, so kRecords keys are enough to make
  // buckets split.
  static constexpr std::uint32_t kBlock = sizeof(T) == 8 ? 1024 : 512;
  static constexpr int kRecords = 150;

  // Several buckets (splits with and without doubling), removed and replaced records, spilled free-region lists.
  void SetUp() override {
    FileDB<T> db(kBlock);
    ASSERT_TRUE(db.open(path.path(), CreateNew, false));
    for (int round = 0; round < 3; ++round)
      for (int i = 0; i < kRecords; ++i) {
        // Lengths lie between 1 and 90 and move by 13 with the round, so a replacement differs in
        // size from the record it replaces: key20 gets 51 bytes of 'a', then 64 of 'b', then 77 of
        // 'c'.
        const std::string v(std::size_t(1 + (i * 7 + round * 13) % 90), char('a' + round));
        ASSERT_TRUE(testing::put(db, key(i), v));
      }
    // Drops keys 0, 3, ... 147, which is 50 of the 150; the expected record count in the first
    // test relies on this step.
    for (int i = 0; i < kRecords; i += 3) {
      const std::string k = key(i);
      KeyData<T> kd(k.data(), std::uint32_t(k.size()));
      ASSERT_TRUE(db.remove(kd));
    }
    ASSERT_TRUE(db.close(true));
    // Read after the close, so that good holds the finished file and not a state with writes still
    // pending.
    good = readBytes(path.path());
    ASSERT_FALSE(good.empty());
  }

  static std::string key(int i) { return "key" + std::to_string(i); }

  // Overwrites the scratch file, after which the sound state is left in good alone. The write is
  // tested with EXPECT because the ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  StructureReport check(const std::vector<std::uint8_t>& bytes) {
    EXPECT_TRUE(writeBytes(path.path(), bytes));
    return checkStructure<T>(path.path());
  }

  // Offsets in the sound file.
  std::uint64_t directory() const { return testing::address<T>(good, L::kHeaderDirAddress); }
  // The directory is an array of bucket addresses. Neighbouring entries can hold the same address,
  // so two values of i may give one bucket.
  std::uint64_t bucket(std::uint32_t i) const { return testing::address<T>(good, std::size_t(directory() + i * L::kAddressSize)); }
  std::uint64_t lastBucket() const {
    // A directory of depth d has 2^d entries, so depth 3 gives index 7 as the last.
    const std::uint32_t depth = testing::word(good, L::kHeaderDepth);
    return bucket((1u << depth) - 1);
  }
  // The n-th occupied entry of the bucket at b.
  std::size_t entry(std::uint64_t b, int n = 0) const {
    // The division drops a remainder too small for a whole entry.
    const std::uint32_t capacity = (kBlock - L::kBucketHeadSize) / L::kEntrySize;
    for (std::uint32_t e = 0; e < capacity; ++e) {
      const std::size_t at = std::size_t(b + L::kBucketHeadSize + e * L::kEntrySize);
      // The order of the two conditions matters: n is counted down at occupied entries only, since
      // && skips the decrement for a free one. With n = 1 the first occupied entry lowers n to 0
      // and the second is returned.
      if ((testing::word(good, at) & kFreeEntryBit) == 0 && n-- == 0) return at;
    }
    ADD_FAILURE() << "no such entry";
    return 0;
  }
  // Finds room for an additional entry in the same bucket, which the duplicate-key case needs. A
  // full bucket fails the test.
  std::size_t freeEntry(std::uint64_t b) const {
    const std::uint32_t capacity = (kBlock - L::kBucketHeadSize) / L::kEntrySize;
    for (std::uint32_t e = 0; e < capacity; ++e) {
      const std::size_t at = std::size_t(b + L::kBucketHeadSize + e * L::kEntrySize);
      if (testing::word(good, at) & kFreeEntryBit) return at;
    }
    ADD_FAILURE() << "no free entry";
    return 0;
  }
  // The entry of the statistics record, in the bucket its current hash leads to.
  std::size_t statisticsEntry(std::uint64_t* bucketAt = nullptr) const {
    const std::uint32_t h = currentHash(kStatisticsKey, sizeof kStatisticsKey);
    // The directory index is the top bits of a 31-bit hash, as many as the depth: with depth 3 the
    // shift is 28, which leaves 0 to 7. A hash from another hash function would lead to the wrong
    // bucket.
    const std::uint64_t at = bucket(h >> (31 - testing::word(good, L::kHeaderDepth)));
    if (bucketAt) *bucketAt = at;
    const std::uint32_t capacity = (kBlock - L::kBucketHeadSize) / L::kEntrySize;
    for (std::uint32_t e = 0; e < capacity; ++e) {
      const std::size_t entry = std::size_t(at + L::kBucketHeadSize + e * L::kEntrySize);
      // Compares the whole word, free bit included, so an entry marked free does not match.
      if (testing::word(good, entry) == h) return entry;
    }
    ADD_FAILURE() << "no statistics record";
    return 0;
  }
  // The address points at the key bytes, and the value follows them directly; the duplicate-key
  // case copies both as one run.
  std::uint64_t recordOf(std::size_t e) const { return testing::address<T>(good, e + L::kEntryAddress); }
  static constexpr std::size_t list() { return L::kHeaderSize; }
  // Regions follow the list's head as an array. A region starts with its size and has its address
  // at kRegionAddress.
  std::size_t listPlace(std::uint32_t i) const { return L::kHeaderSize + L::kListHeadSize + i * L::kRegionSize; }

  ScratchPath path{"structure"};
  // Stays unchanged after SetUp; tests take a copy before they damage anything.
  std::vector<std::uint8_t> good;
};

TYPED_TEST_SUITE(StructureCheck, Variants);

TYPED_TEST(StructureCheck, SoundFileGivesNoFindingAndItsFacts) {
  using T = TypeParam;
  const StructureReport r = checkStructure<T>(this->path.path());
  EXPECT_TRUE(r.sound()) << listing(r);
  const StructureFacts& f = r.facts;
  EXPECT_EQ(f.offsetBits, 8 * sizeof(T));
  EXPECT_FALSE(f.byteSwapped);
  EXPECT_EQ(f.blockSize, this->kBlock);
  EXPECT_EQ(f.actualSize, this->good.size());
  EXPECT_EQ(f.fileSize, this->good.size());
  // (150 + 2) / 3 rounds up to the 50 removed keys, which leaves 100. The statistics record is not
  // part of this count.
  EXPECT_EQ(f.records, std::uint64_t(this->kRecords - (this->kRecords + 2) / 3));
  // This and the next line guard the fixture: with too few buckets, or neither a free region nor a
  // spilled list, the damage cases would have little to work on.
  EXPECT_GT(f.buckets, 3u);
  EXPECT_GT(f.spilledLists + f.freeRegions, 0u);
  EXPECT_EQ(f.hashMode, CurrentHash);
  EXPECT_TRUE(f.statisticsFound);

  // The engine's own view agrees.
  FileDB<T> db(this->kBlock);
  ASSERT_TRUE(db.open(this->path.path(), ReadOnly, false));
  EXPECT_EQ(f.statisticsUsed, std::uint64_t(db.usedBytes()));
  EXPECT_EQ(f.statisticsFree, std::uint64_t(db.freeBytes()));
  std::uint64_t walked = 0;
  KeyData<T> it;
  // The iteration must leave out the statistics record too, or it would give one more than the
  // checker counts.
  for (bool more = db.firstKey(it); more; more = db.nextKey(it)) ++walked;
  EXPECT_EQ(walked, f.records);
  EXPECT_EQ(checkDatabaseFile(this->path.path()).facts.offsetBits, 8 * sizeof(T));
}

TYPED_TEST(StructureCheck, EachDamageGivesItsFinding) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  using Bytes = std::vector<std::uint8_t>;
  auto w32 = [](Bytes& b, std::size_t at, std::uint32_t v) { store32(b.data() + at, v); };
  // Writes an address in the width of the variant under test, so that one table of cases serves
  // both.
  auto wa = [](Bytes& b, std::size_t at, std::uint64_t v) { storeAddress<T>(b.data() + at, static_cast<T>(v)); };
  // The cases that point one structure at another need b0 and bn to be different buckets, which
  // holds once the directory has split.
  const std::uint64_t b0 = this->bucket(0), bn = this->lastBucket();
  const std::size_t e0 = this->entry(b0), e1 = this->entry(b0, 1);
  // One row of the table: damage edits a copy of the sound file, and finding is a part of the text
  // that the report must then contain.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* finding;
  };
  // The rows mostly change one field and leave the rest alone, so that the expected finding has
  // one cause. Two flips of a stored hash show the difference: ^ 1 makes it wrong for its key but
  // keeps its directory index, while ^ 0x40000000 flips the top bit of the index, so at depth 3
  // entry 0 becomes entry 4.
  const Case cases[] = {
      {"magic", [&](Bytes& b) { w32(b, 0, 0x12345678); }, "magic number 0x12345678"},
      {"block size", [&](Bytes& b) { w32(b, 4, 1000); }, "block size 1000 is no power of two"},
      {"file size above the file", [&](Bytes& b) { wa(b, L::kHeaderFileSize, b.size() + 4096); }, "the header gives a file size"},
      {"depth against size", [&](Bytes& b) { w32(b, L::kHeaderDepth, testing::word(b, L::kHeaderDepth) + 1); }, "directory size"},
      {"directory outside", [&](Bytes& b) { wa(b, L::kHeaderDirAddress, b.size()); }, "the directory ("},
      {"empty directory entry", [&](Bytes& b) { wa(b, std::size_t(this->directory()), 0); }, "directory entry 0 is empty"},
      {"bucket in two runs", [&](Bytes& b) { wa(b, std::size_t(this->directory()), bn); }, "separate runs of directory entries"},
      {"bucket outside", [&](Bytes& b) { wa(b, std::size_t(this->directory()), b.size() - 8); }, "lies outside the file"},
      {"occupied count", [&](Bytes& b) { w32(b, std::size_t(b0 + L::kBucketOccupied), testing::word(b, std::size_t(b0 + L::kBucketOccupied)) + 1); }, "occupied entries, but"},
      {"reserve count", [&](Bytes& b) { w32(b, std::size_t(b0), 7); }, "reserved regions, more than 6"},
      {"local depth", [&](Bytes& b) { w32(b, std::size_t(b0 + L::kBucketLocalDepth), 31); }, "above the directory's depth"},
      {"local depth against run", [&](Bytes& b) { w32(b, std::size_t(b0 + L::kBucketLocalDepth), testing::word(b, std::size_t(b0 + L::kBucketLocalDepth)) + 1); }, "should be referenced by"},
      {"hash of a key", [&](Bytes& b) { w32(b, e0, testing::word(b, e0) ^ 1); }, "is not 0x"},
      {"hash leads elsewhere", [&](Bytes& b) { w32(b, e0, testing::word(b, e0) ^ 0x40000000u); }, "not to this bucket"},
      {"key byte", [&](Bytes& b) { b[std::size_t(this->recordOf(e0)) + 3] ^= 0x20; }, "the current hash of its key"},
      {"key prefix", [&](Bytes& b) { b[e0 + 5] ^= 1; }, "the key prefix is not"},
      {"zero key length", [&](Bytes& b) { w32(b, e0 + L::kEntryKeyLength, 0); }, "the key length is 0"},
      {"record outside", [&](Bytes& b) { wa(b, e0 + L::kEntryAddress, b.size() - 2); }, "the record ("},
      {"record in the first block", [&](Bytes& b) { wa(b, e0 + L::kEntryAddress, 64); }, "lies outside the file"},
      {"records overlap", [&](Bytes& b) { wa(b, e1 + L::kEntryAddress, this->recordOf(e0) + 1); }, "overlaps the record"},
      {"record over a bucket", [&](Bytes& b) { wa(b, e0 + L::kEntryAddress, bn + 8); }, "overlaps the bucket at"},
      {"list capacity", [&](Bytes& b) { w32(b, this->list(), 3); }, "the main free-region list has a capacity of 3"},
      {"list count", [&](Bytes& b) { w32(b, this->list() + L::kListCount, 100000); }, "claims 100000 entries"},
      {"list order", [&](Bytes& b) {
         w32(b, this->listPlace(0), 0x7FFFFFFF);
         // An order needs two places to compare: a count of 0 or 1 is raised to 2, and a count of
         // 5 stays. The huge size in place 0 then stands before a smaller one.
         w32(b, this->list() + L::kListCount, std::max<std::uint32_t>(2, testing::word(b, this->list() + L::kListCount)));
       }, "is not sorted by size"},
      {"free region over a record", [&](Bytes& b) {
         // With a count of 1 the forged region is the whole list, and its 4 bytes begin on the
         // first byte of a live record.
         w32(b, this->list() + L::kListCount, 1);
         w32(b, this->listPlace(0), 4);
         wa(b, this->listPlace(0) + L::kRegionAddress, this->recordOf(e0));
       }, "free region 0 of the main free-region list (4 bytes at"},
      {"free region outside", [&](Bytes& b) {
         w32(b, this->list() + L::kListCount, 1);
         w32(b, this->listPlace(0), 100);
         // Starts 50 bytes before the end and is 100 long, so the start is inside the file and the
         // last 50 bytes are not.
         wa(b, this->listPlace(0) + L::kRegionAddress, b.size() - 50);
       }, "free region 0 of the main free-region list (100 bytes at"},
      {"spilled list outside", [&](Bytes& b) { wa(b, this->list() + L::kListLink, b.size()); }, "links to a spilled list at"},
      {"statistics record lost", [&](Bytes& b) {
         // Without it the file counts as a legacy-hash file, which its records contradict.
         std::uint64_t at = 0;
         const std::size_t e = this->statisticsEntry(&at);
         std::fill(b.begin() + std::ptrdiff_t(e), b.begin() + std::ptrdiff_t(e + L::kEntrySize), 0);
         // The free bit has to be set after the fill, since an entry of zeros alone would count as
         // occupied.
         w32(b, e, kFreeEntryBit);
         const std::size_t occupied = std::size_t(at + L::kBucketOccupied);
         // Keeps the bucket's count in step with its entries, so that the missing record is the
         // only damage.
         w32(b, occupied, testing::word(b, occupied) - 1);
       }, "no statistics record: the file counts as a legacy-hash file, but"},
      {"statistics value", [&](Bytes& b) { w32(b, this->statisticsEntry() + L::kEntryValueLength, 4); },
       "the statistics record has a value of 4 bytes"},
      {"duplicate key", [&](Bytes& b) {
         // A second entry of the same key, over a copy of its record appended to the file.
         const std::size_t e = this->freeEntry(b0);
         // The copied entry brings hash, key prefix and lengths along, so it is valid in this
         // bucket; only its address is changed below.
         std::copy(b.begin() + e0, b.begin() + e0 + L::kEntrySize, b.begin() + e);
         const std::uint32_t length = testing::word(b, e0 + L::kEntryKeyLength) + testing::word(b, e0 + L::kEntryValueLength);
         // Taken before the resize, as the old end is where the copied record starts: a file of
         // 20480 bytes and a record of 60 give address 20480 and a new size of 20540. The resize
         // may move the buffer, hence the new begin() calls after it.
         const std::size_t copy = b.size();
         b.resize(b.size() + length);
         std::copy(b.begin() + std::ptrdiff_t(this->recordOf(e0)), b.begin() + std::ptrdiff_t(this->recordOf(e0) + length), b.begin() + std::ptrdiff_t(copy));
         wa(b, e + L::kEntryAddress, copy);
         // Without the raised file size and the raised count below, the copy would add damage of
         // other kinds.
         wa(b, L::kHeaderFileSize, b.size());
         w32(b, std::size_t(b0 + L::kBucketOccupied), testing::word(b, std::size_t(b0 + L::kBucketOccupied)) + 1);
       }, "holds the same key twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so that damages do not add up.
    Bytes bytes = this->good;
    c.damage(bytes);
    const StructureReport r = this->check(bytes);
    EXPECT_TRUE(r.opened);
    EXPECT_FALSE(r.sound());
    bool seen = false;
    // One damage may cause several findings, so it is enough that one of them contains the text.
    for (const std::string& f : r.findings) seen |= f.find(c.finding) != std::string::npos;
    EXPECT_TRUE(seen) << "expected \"" << c.finding << "\" among:\n" << listing(r);
  }
}

TYPED_TEST(StructureCheck, LegacyHashFileIsSoundUnderItsOwnHash) {
  using T = TypeParam;
  // Uses a file of its own; the one from SetUp plays no part here.
  ScratchPath legacy("legacy");
  testing::makeLegacyHashFile<T>(legacy.path(), 300);
  const StructureReport r = checkStructure<T>(legacy.path());
  EXPECT_TRUE(r.sound()) << listing(r);
  EXPECT_EQ(r.facts.hashMode, LegacyHash);
  // The checker must also find the statistics record where the legacy hash puts it.
  EXPECT_TRUE(r.facts.statisticsFound);
  EXPECT_EQ(r.facts.records, 300u);
}

TYPED_TEST(StructureCheck, CycleOfSpilledListsEnds) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  // Put a spilled list into a free region that links to itself.
  std::vector<std::uint8_t> bytes = this->good;
  // Half as many regions as the main list has room for; it goes into the first word of the spilled
  // list, which is its capacity.
  const std::uint32_t half = ((this->kBlock - L::kHeaderSize - L::kListHeadSize) / L::kRegionSize) / 2;
  const std::uint64_t at = bytes.size();
  // The added block is zero-filled, so the spilled list has a count of 0 and needs only its
  // capacity and link written.
  bytes.resize(bytes.size() + this->kBlock);
  store32(bytes.data() + at, half);
  storeAddress<T>(bytes.data() + at + L::kListLink, static_cast<T>(at));
  // The header's size must cover the added block, or the list would lie outside the file.
  storeAddress<T>(bytes.data() + L::kHeaderFileSize, static_cast<T>(bytes.size()));
  storeAddress<T>(bytes.data() + L::kHeaderSize + L::kListLink, static_cast<T>(at));
  const StructureReport r = this->check(bytes);
  // Getting here is part of the test: a walk that merely followed the links would not end.
  ASSERT_FALSE(r.sound());
  EXPECT_NE(listing(r).find("the chain is a cycle"), std::string::npos) << listing(r);
}

TYPED_TEST(StructureCheck, FindingsBeyondTheLimitAreCounted) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  std::vector<std::uint8_t> bytes = this->good;
  // Every occupied entry of the first bucket gets a wrong hash.
  const std::uint64_t b0 = this->bucket(0);
  const std::uint32_t capacity = (this->kBlock - L::kBucketHeadSize) / L::kEntrySize;
  for (std::uint32_t e = 0; e < capacity; ++e) {
    std::uint8_t* p = bytes.data() + b0 + L::kBucketHeadSize + e * L::kEntrySize;
    // Flips the lowest bit, which makes the hash wrong but leaves the free bit and the directory
    // index as they are. Free entries are skipped.
    if ((load32(p) & kFreeEntryBit) == 0) store32(p, load32(p) ^ 1);
  }
  // Written directly because check() takes no options.
  ASSERT_TRUE(writeBytes(this->path.path(), bytes));
  StructureCheckOptions options;
  options.maxFindings = 2;
  const StructureReport r = checkStructure<T>(this->path.path(), options);
  EXPECT_EQ(r.findings.size(), 2u);
  // Findings past the first two must still be counted, so the bucket has to give at least three.
  EXPECT_GT(r.unlisted, 0u);
  EXPECT_FALSE(r.sound());
}

TEST(StructureCheckFiles, OtherVariantEmptyAndMissingFiles) {
  ScratchPath path("variant");
  {
    FileDB<std::uint64_t> db(4096);
    ASSERT_TRUE(db.open(path.path(), CreateNew, false));
    ASSERT_TRUE(db.close(true));
  }
  // The wrong variant must stop at the magic number: reading on with the other field widths would
  // add meaningless findings.
  const StructureReport narrow = checkStructure<std::uint32_t>(path.path());
  ASSERT_EQ(narrow.findings.size(), 1u);
  EXPECT_NE(narrow.findings[0].find("is not the 32-bit variant's 0x7813abfe"), std::string::npos) << narrow.findings[0];
  const StructureReport either = checkDatabaseFile(path.path());
  EXPECT_TRUE(either.sound()) << listing(either);
  EXPECT_EQ(either.facts.offsetBits, 64u);
  EXPECT_EQ(either.facts.records, 0u);

  // An empty file can be opened, so it gives a finding and not opened == false.
  ASSERT_TRUE(writeBytes(path.path(), {}));
  const StructureReport empty = checkDatabaseFile(path.path());
  EXPECT_TRUE(empty.opened);
  ASSERT_EQ(empty.findings.size(), 1u);
  EXPECT_NE(empty.findings[0].find("shorter than a header"), std::string::npos);

  // Equal bytes give the same magic number in either byte order.
  ASSERT_TRUE(writeBytes(path.path(), std::vector<std::uint8_t>(64, 0x55)));
  const StructureReport neither = checkDatabaseFile(path.path());
  ASSERT_EQ(neither.findings.size(), 1u);
  EXPECT_EQ(neither.findings[0], "magic number 0x55555555 is that of neither variant of database file");

  platform::removeFile(path.path());
  const StructureReport missing = checkDatabaseFile(path.path());
  EXPECT_FALSE(missing.opened);
  // A file that could not be opened is not sound, even though nothing in it was found wrong.
  EXPECT_FALSE(missing.sound());
}

}  // namespace
}  // namespace vanto::filedb
