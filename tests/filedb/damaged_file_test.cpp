// Damaged and hostile files: every open, fetch and walk ends with an error code, never a crash or an endless loop.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::address;
using testing::readBytes;
using testing::ScratchPath;
using testing::text;
using testing::word;
using testing::writeBytes;

// Fixture that stores a small set of records in a real database, keeps the bytes of the closed
// file in good, and lets each test alter a copy of them. exercise writes a copy back to the same
// path and takes it through open, fetches, a walk, a store and a close, so a test needs only to
// name the damage and the code it expects. Damage is placed through the DiskLayout offsets, for
// both address widths, with directory and firstBucket leading from the header to the structures on
// disk.
template <class T>
class DamagedFile : public ::testing::Test {
 protected:
  using L = DiskLayout<T>;
  static constexpr std::uint32_t kBlock = sizeof(T) == 8 ? 256 : 128;
  static constexpr int kRecords = 60;

  void SetUp() override {
    FileDB<T> db(kBlock);
    ASSERT_TRUE(db.open(path.path(), CreateNew, false));
    for (int i = 0; i < kRecords; ++i) {
      std::string k = key(i), v = "value" + std::to_string(i);
      KeyData<T> kd(k.data(), std::uint32_t(k.size()), v.data(), std::uint32_t(v.size()));
      ASSERT_TRUE(db.store(kd, true));
    }
    // Must come before the read below, so that good is the image of a closed file.
    ASSERT_TRUE(db.close(true));
    good = readBytes(path.path());
  }

  static std::string key(int i) { return "key" + std::to_string(i); }

  // Opens the damaged file and uses it; returns the code of the first failure (0 when all worked).
  std::uint32_t exercise(const std::vector<std::uint8_t>& bytes, std::string* exceptionText = nullptr) {
    // Replaces the whole file, so damage from an earlier call in the same test does not carry
    // over.
    EXPECT_TRUE(writeBytes(path.path(), bytes));
    FileDB<T> db(kBlock);
    if (!db.open(path.path(), OpenExisting, false)) {
      EXPECT_FALSE(db.isOpen());
      if (exceptionText) {
        // Both ways of asking for the text must give the same one after a failed open.
        std::u16string a, b;
        db.errorText(a, true);
        db.errorText(b, false);
        EXPECT_EQ(a, b);
        *exceptionText = text(a);
      }
      return db.errorCode();
    }
    std::uint32_t firstFailure = 0;
    // The file is mapped only after some dozens of reads: the second round meets every record through the view.
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < kRecords; ++i) {
        std::string k = key(i);
        KeyData<T> kd(k.data(), std::uint32_t(k.size()));
        // Only the first failure is kept, but the loop goes on, so the remaining keys are also
        // fetched after an error.
        if (!db.fetch(kd) && firstFailure == 0) firstFailure = db.errorCode();
      }
    }
    KeyData<T> it;
    int steps = 0;
    // The walk's own error code is not recorded: the returned code comes from the open, the
    // fetches or the store.
    for (bool more = db.firstKey(it); more; more = db.nextKey(it)) EXPECT_LT(++steps, 100000) << "endless walk";
    // None of the stored keys has this name, so the store has to insert a record, which also
    // exercises allocation on the damaged file.
    std::string k = "new key", v = "new value";
    KeyData<T> kd(k.data(), std::uint32_t(k.size()), v.data(), std::uint32_t(v.size()));
    if (!db.store(kd, true) && firstFailure == 0) firstFailure = db.errorCode();
    db.close(true);
    return firstFailure;
  }

  // Overwrites four bytes in a copy and leaves good as it was. The offset is not checked: offset +
  // 4 must not exceed the size of the file.
  std::vector<std::uint8_t> with(std::size_t offset, std::uint32_t value) const {
    std::vector<std::uint8_t> f = good;
    store32(f.data() + offset, value);
    return f;
  }
  // Like with, but writes a full address, which is four or eight bytes depending on T.
  std::vector<std::uint8_t> withAddress(std::size_t offset, T value) const {
    std::vector<std::uint8_t> f = good;
    storeAddress<T>(f.data() + offset, value);
    return f;
  }
  T directory() const { return address<T>(good, L::kHeaderDirAddress); }
  // The bucket that directory entry 0 points to, as an offset into good.
  T firstBucket() const { return address<T>(good, directory()); }

  ScratchPath path{"damaged"};
  std::vector<std::uint8_t> good;
};

TYPED_TEST_SUITE(DamagedFile, Variants);

// The baseline: since the intact file gives 0, a code in the other tests comes from the damage.
TYPED_TEST(DamagedFile, TheUndamagedFileWorks) { EXPECT_EQ(this->exercise(this->good), 0u); }

TYPED_TEST(DamagedFile, ShortFilesAndWrongMagicAreNoDatabase) {
  using L = DiskLayout<TypeParam>;
  // One byte less than a full header.
  std::vector<std::uint8_t> shortFile(this->good.begin(), this->good.begin() + L::kHeaderSize - 1);
  EXPECT_EQ(this->exercise(shortFile), NoSuchFile);
  EXPECT_EQ(this->exercise(this->with(0, 0x12345678)), NoSuchFile);
  EXPECT_EQ(this->exercise({}), NoSuchFile);
}

TYPED_TEST(DamagedFile, HeaderFieldsThatContradictTheFileAreStructuralErrors) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  const std::uint32_t fileSize = static_cast<std::uint32_t>(this->good.size());
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"block size not a power of two", this->with(4, 1000)},
      {"block size below the minimum", this->with(4, 64)},
      {"block size beyond the file", this->with(4, 1u << 30)},
      {"directory size disagrees with depth", this->with(L::kHeaderDirSize, 12345)},
      {"depth far too large", this->with(L::kHeaderDepth, 40)},
      {"depth and size both doubled", [&] {
         // Adding 8 to the depth goes with 2^8 = 256 times the directory size (64 bytes would
         // become 16384), so the two fields still agree and comparing them with each other is not
         // enough to reject the file.
         std::vector<std::uint8_t> f = this->with(L::kHeaderDepth, word(this->good, L::kHeaderDepth) + 8);
         store32(f.data() + L::kHeaderDirSize, word(this->good, L::kHeaderDirSize) << 8);
         return f;
       }()},
      {"directory beyond the end", this->withAddress(L::kHeaderDirAddress, T(fileSize - 8))},
      {"directory in the header block", this->withAddress(L::kHeaderDirAddress, T(0))},
      {"file size beyond the file", this->withAddress(L::kHeaderFileSize, T(fileSize + 4096))},
      {"free-region count above capacity", this->with(L::kHeaderSize + 4, 100000)},
      {"free-region capacity changed", this->with(L::kHeaderSize, 7)},
      {"free region outside the file", this->withAddress(L::kHeaderSize + L::kListHeadSize + L::kRegionAddress, T(fileSize))},
  };
  // exercise fills message only when the open fails, so a text that is not empty shows that the
  // header was refused at the open and not by a later fetch. The text must also say more than the
  // general one.
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(this->exercise(c.bytes, &message), StructuralError) << c.what;
    EXPECT_NE(message, "Structural error in DB file") << c.what;
    EXPECT_FALSE(message.empty()) << c.what;
  }
}

TYPED_TEST(DamagedFile, BucketsAndEntriesThatPointOutsideFailTheOperationsThatMeetThem) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  const T bucket = this->firstBucket();
  const std::uint32_t fileSize = static_cast<std::uint32_t>(this->good.size());
  // The first occupied entry of the first bucket.
  std::size_t entry = 0;
  // An entry whose first word has the top bit set is passed over as unoccupied. Offset 0 lies in
  // the header, so it can stand for "not found yet". The loop has no other end, so the bucket must
  // hold at least one record.
  for (std::uint32_t i = 0; entry == 0; ++i) {
    const std::size_t e = bucket + L::kBucketHeadSize + i * L::kEntrySize;
    if ((word(this->good, e) & 0x80000000u) == 0) entry = e;
  }
  // Every entry is changed because a key's lookup uses only some of them; this way whichever
  // bucket is looked up lies beyond the end.
  std::vector<std::uint8_t> everyEntryBeyond = this->good;
  for (std::uint32_t i = 0; i < word(this->good, L::kHeaderDirSize) / sizeof(T); ++i)
    storeAddress<T>(everyEntryBeyond.data() + this->directory() + i * sizeof(T), T(fileSize + 128));
  std::vector<std::uint8_t> zeroDirectory = this->good;
  std::fill(zeroDirectory.begin() + this->directory(),
            zeroDirectory.begin() + this->directory() + word(this->good, L::kHeaderDirSize), 0);
  // Damage to a single bucket or entry is still met, because exercise fetches all the stored keys,
  // including those in that bucket. The length 0xFFFFFFF0 also tests the arithmetic: added to 1000
  // in 32 bits it would wrap to 984, which looks like a valid end.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"reserve count above 6", this->with(bucket, 7)},
      {"reserved region outside", this->withAddress(bucket + L::kBucketReserve + L::kRegionAddress, T(fileSize * 2))},
      {"occupied count disagrees", this->with(bucket + L::kBucketOccupied, 1)},
      {"local depth above global depth", this->with(bucket + L::kBucketLocalDepth, 31)},
      {"record beyond the end", this->withAddress(entry + L::kEntryAddress, T(fileSize - 2))},
      {"record length beyond the file", this->with(entry + L::kEntryValueLength, 0xFFFFFFF0u)},
      {"every directory entry beyond the end", everyEntryBeyond},
      {"directory of zeros", zeroDirectory},
  };
  for (const auto& c : cases) EXPECT_EQ(this->exercise(c.bytes), StructuralError) << c.what;
}

// An address near the top of the range must not wrap around when its length is added, past a check against the
// size of the file or of the mapped view.
TYPED_TEST(DamagedFile, AddressesAtTheTopOfTheRangeFailLikeAnyAddressBeyondTheEnd) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  const T bucket = this->firstBucket();
  std::size_t entry = 0;
  for (std::uint32_t i = 0; entry == 0; ++i) {
    const std::size_t e = bucket + L::kBucketHeadSize + i * L::kEntrySize;
    if ((word(this->good, e) & 0x80000000u) == 0) entry = e;
  }
  const T top = std::numeric_limits<T>::max();
  // Each address wraps to exactly 0 when a certain length is added: 1, 2, 16, kBlock and 4096, in
  // this order. With 32-bit addresses, top - 15 is 0xFFFFFFF0, and 16 more gives 0, which a plain
  // "end <= size" check would accept.
  for (const T at : {top, T(top - 1), T(top - 15), T(top - TestFixture::kBlock + 1), T(top - 4095)}) {
    std::vector<std::uint8_t> everyDirectoryEntry = this->good;
    for (std::uint32_t i = 0; i < word(this->good, L::kHeaderDirSize) / sizeof(T); ++i)
      storeAddress<T>(everyDirectoryEntry.data() + this->directory() + i * sizeof(T), at);
    const struct {
      const char* what;
      std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"record address", this->withAddress(entry + L::kEntryAddress, at)},
        {"reserved region address", this->withAddress(bucket + L::kBucketReserve + L::kRegionAddress, at)},
        {"directory address", this->withAddress(L::kHeaderDirAddress, at)},
        {"every directory entry", everyDirectoryEntry},
        {"the last directory entry",
         this->withAddress(this->directory() + word(this->good, L::kHeaderDirSize) - sizeof(T), at)},
    };
    for (const auto& c : cases) EXPECT_EQ(this->exercise(c.bytes), StructuralError) << c.what << " " << std::uint64_t(at);
  }
}

TYPED_TEST(DamagedFile, ADirectoryWithScatteredRunsStillEndsItsWalk) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  // Alternate two bucket addresses over the whole directory: A B A B ... The walk must still end.
  std::vector<std::uint8_t> f = this->good;
  const T dir = this->directory();
  const std::uint32_t entries = word(f, L::kHeaderDirSize) / sizeof(T);
  const T a = address<T>(f, dir);
  const T b = address<T>(f, dir + (entries - 1) * sizeof(T));
  // With a single bucket the alternation below would change nothing, so the test needs the first
  // and last entries to differ.
  ASSERT_NE(a, b);
  // Even entries get a and odd ones b, so neighbouring entries never share a bucket and each
  // address comes back throughout the directory.
  for (std::uint32_t i = 0; i < entries; ++i) storeAddress<T>(f.data() + dir + i * sizeof(T), i % 2 ? b : a);
  this->exercise(f);  // whatever the codes: it returns
}

TYPED_TEST(DamagedFile, ASpilledListThatLinksToItselfIsNotMergedAndAllocationGoesOn) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  std::vector<std::uint8_t> f = this->good;
  const std::uint32_t q = word(f, L::kHeaderSize);
  // The spilled list is given half the capacity of the header's list, the value the second part of
  // the test exceeds by one.
  const std::uint32_t half = q / 2;
  // A spilled list in a region of its own at the end of the file, linking to itself, listing one region.
  const std::size_t at = f.size();
  // The added block is filled with zeros, so fields not set below read as 0.
  f.resize(at + this->kBlock, 0);
  store32(f.data() + at, half);
  store32(f.data() + at + 4, 1);
  storeAddress<T>(f.data() + at + L::kListLink, T(at));
  store32(f.data() + at + L::kListHeadSize, 64);
  // The listed region is the last 64 bytes of the added block, so it ends exactly at the new end
  // of the file.
  storeAddress<T>(f.data() + at + L::kListHeadSize + L::kRegionAddress, T(at + this->kBlock - 64));
  // The recorded file size has to grow with the file, so that the added block counts as part of
  // it.
  storeAddress<T>(f.data() + L::kHeaderFileSize, T(f.size()));
  // Links the header's list to the new one; without this the engine would have no path to it.
  storeAddress<T>(f.data() + L::kHeaderSize + L::kListLink, T(at));
  // 0 means that the fetches and the store of the new key all worked despite the loop.
  EXPECT_EQ(this->exercise(f), 0u);
  // A spilled list whose count is above its capacity is left alone as well.
  store32(f.data() + at + 4, half + 1);
  // Ends the chain here, so that the count is the only thing wrong this time: with a header
  // capacity of 20, the list would claim 11 regions with room for 10.
  storeAddress<T>(f.data() + at + L::kListLink, T(0));
  EXPECT_EQ(this->exercise(f), 0u);
}

}  // namespace
}  // namespace vanto::filedb
