// The bytes of a file that open has just created, for both variants.
#include <gtest/gtest.h>

#include <cstring>

#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::address;
using testing::readBytes;
using testing::ScratchPath;
using testing::word;

template <class T>
class NewFileLayout : public ::testing::Test {};

TYPED_TEST_SUITE(NewFileLayout, Variants);

TYPED_TEST(NewFileLayout, FiveBlocksWithHeaderListDirectoryBucketAndStatistics) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  constexpr bool wide = sizeof(T) == 8;
  ScratchPath path("layout");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  // Counts after the statistics record took its room; the record holds the counts from before.
  const std::uint32_t recordSize = 16 + 3 * sizeof(T);
  EXPECT_EQ(db.usedBytes(), T(12288 + recordSize));
  EXPECT_EQ(db.freeBytes(), T(8192 - recordSize));
  // Open has flushed everything: the file can be read beside the open object.
  const std::vector<std::uint8_t> f = readBytes(path.path());
  ASSERT_EQ(f.size(), 20480u);
  // Header.
  EXPECT_EQ(word(f, 0), wide ? 0x8914ABFEu : 0x7813ABFEu);
  EXPECT_EQ(word(f, 4), 4096u);
  EXPECT_EQ(address<T>(f, L::kHeaderDirAddress), T(4096));
  EXPECT_EQ(word(f, L::kHeaderDirSize), 4096u);
  EXPECT_EQ(word(f, L::kHeaderDepth), wide ? 9u : 10u);
  EXPECT_EQ(word(f, L::kHeaderBlockCopy), 4096u);
  EXPECT_EQ(word(f, L::kHeaderCapacity), wide ? 166u : 201u);
  EXPECT_EQ(address<T>(f, L::kHeaderFileSize), T(20480));
  // Free-region list: one region, the rest of block 4 after the statistics record.
  const std::size_t list = L::kHeaderSize;
  EXPECT_EQ(word(f, list), wide ? 252u : 506u);
  EXPECT_EQ(word(f, list + 4), 1u);
  EXPECT_EQ(address<T>(f, list + L::kListLink), T(0));
  EXPECT_EQ(word(f, list + L::kListHeadSize), 4096u - recordSize);
  EXPECT_EQ(address<T>(f, list + L::kListHeadSize + L::kRegionAddress), T(16384 + recordSize));
  for (std::size_t i = list + L::kListHeadSize + L::kRegionSize; i < 4096; ++i) ASSERT_EQ(f[i], 0) << i;
  if (wide) {
    EXPECT_EQ(word(f, list + L::kListHeadSize + 4), 0u);  // padding
  }
  // Directory: every entry points to block 2.
  const std::uint32_t entries = wide ? 512 : 1024;
  for (std::uint32_t i = 0; i < entries; ++i) ASSERT_EQ(address<T>(f, 4096 + i * sizeof(T)), T(8192)) << i;
  // Bucket at block 2 with its reserve of block 3.
  const std::size_t b = 8192;
  EXPECT_EQ(word(f, b), 1u);
  EXPECT_EQ(word(f, b + L::kBucketReserve), 4096u);
  EXPECT_EQ(address<T>(f, b + L::kBucketReserve + L::kRegionAddress), T(12288));
  for (std::size_t i = b + L::kBucketReserve + L::kRegionSize; i < b + L::kBucketLocalDepth; ++i) ASSERT_EQ(f[i], 0) << i;
  EXPECT_EQ(word(f, b + L::kBucketLocalDepth), 0u);
  EXPECT_EQ(word(f, b + L::kBucketOccupied), 1u);
  const std::uint32_t capacity = wide ? 166 : 201;
  const std::uint32_t statsHash = currentHash(kStatisticsKey, 16);
  for (std::uint32_t k = 0; k < capacity; ++k) {
    const std::size_t e = b + L::kBucketHeadSize + k * L::kEntrySize;
    if (k == statsHash % capacity) {
      EXPECT_EQ(word(f, e), statsHash);
      EXPECT_EQ(std::memcmp(&f[e + 4], kStatisticsKey, 4), 0);
      EXPECT_EQ(address<T>(f, e + L::kEntryAddress), T(16384));
      EXPECT_EQ(word(f, e + L::kEntryKeyLength), 16u);
      EXPECT_EQ(word(f, e + L::kEntryValueLength), 3 * sizeof(T));
      continue;
    }
    // Filler words of a created bucket: (0 - k * 608420389) with bit 31 set, zeros elsewhere.
    ASSERT_EQ(word(f, e), (0u - k * 608420389u) | 0x80000000u) << k;
    for (std::size_t i = e + 4; i < e + L::kEntrySize; ++i) ASSERT_EQ(f[i], 0) << k;
  }
  // Block 3 (the reserve) is empty; block 4 starts with the statistics record.
  for (std::size_t i = b + L::kBucketHeadSize + capacity * L::kEntrySize; i < 16384; ++i) ASSERT_EQ(f[i], 0) << i;
  EXPECT_EQ(std::memcmp(&f[16384], kStatisticsKey, 16), 0);
  EXPECT_EQ(address<T>(f, 16384 + 16), T(0));
  EXPECT_EQ(address<T>(f, 16384 + 16 + sizeof(T)), T(12288));
  EXPECT_EQ(address<T>(f, 16384 + 16 + 2 * sizeof(T)), T(4096));
  for (std::size_t i = 16384 + recordSize; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << i;

  // Every later flush rewrites the record in place with the counts of its moment.
  ASSERT_TRUE(db.close(true));
  const std::vector<std::uint8_t> closed = readBytes(path.path());
  ASSERT_EQ(closed.size(), 20480u);
  EXPECT_EQ(address<T>(closed, 16384 + 16 + sizeof(T)), T(12288 + recordSize));
  EXPECT_EQ(address<T>(closed, 16384 + 16 + 2 * sizeof(T)), T(8192 - recordSize));
}

TYPED_TEST(NewFileLayout, BlockSizeIsTheLargestPowerOfTwoNotAboveTheRequest) {
  using T = TypeParam;
  const std::uint32_t minimum = sizeof(T) == 8 ? 256 : 128;
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {4096, 4096}, {1000, 512}, {100, minimum}, {0, minimum}, {4097, 4096}, {8191, 4096}};
  for (auto [requested, expected] : cases) {
    ScratchPath path("blocksize");
    FileDB<T> db(requested);
    ASSERT_TRUE(db.open(path.path(), CreateAlways, false)) << requested;
    EXPECT_EQ(db.blockSize(), expected) << requested;
    ASSERT_TRUE(db.close(true));
    EXPECT_EQ(readBytes(path.path()).size(), 5u * expected) << requested;
  }
}

TYPED_TEST(NewFileLayout, RecordPrefixKeepsShortKeysZeroPadded) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  ScratchPath path("prefix");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  KeyData<T> key("ab", 2, "v", 1);
  ASSERT_TRUE(db.store(key, true));
  ASSERT_TRUE(db.close(true));
  const std::vector<std::uint8_t> f = readBytes(path.path());
  const std::uint32_t capacity = FileDB<T>::bucketCapacityFor(4096);
  const std::size_t e = 8192 + L::kBucketHeadSize + (key.hash % capacity) * L::kEntrySize;
  EXPECT_EQ(word(f, e), key.hash);
  EXPECT_EQ(f[e + 4], 'a');
  EXPECT_EQ(f[e + 5], 'b');
  EXPECT_EQ(f[e + 6], 0);
  EXPECT_EQ(f[e + 7], 0);
}

}  // namespace
}  // namespace vanto::filedb
