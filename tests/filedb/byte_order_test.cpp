// Files written in the other byte order: every word of the structures reversed, record bytes as they are.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::address;
using testing::readBytes;
using testing::ScratchPath;
using testing::word;
using testing::writeBytes;

// An empty fixture; its type parameter is the address type, so the test below runs once for each
// type in Variants.
template <class T>
class ByteOrder : public ::testing::Test {};

TYPED_TEST_SUITE(ByteOrder, Variants);

// Turns a file of this byte order into its twin of the other: header and list block, directory and buckets have
// every word reversed.
template <class T>
std::vector<std::uint8_t> otherByteOrder(std::vector<std::uint8_t> f) {
  using L = DiskLayout<T>;
  // The sizes and addresses must all be read before the first reverseWords call, because
  // afterwards these helpers would see reversed words.
  const std::uint32_t b = word(f, 4);
  const T dir = address<T>(f, L::kHeaderDirAddress);
  const std::uint32_t dirSize = word(f, L::kHeaderDirSize);
  const std::uint32_t capacity = FileDB<T>::bucketCapacityFor(b);
  // A set, because several directory entries may point to the same bucket, and reversing a bucket
  // twice would restore its original order.
  std::set<T> buckets;
  for (std::uint32_t i = 0; i < dirSize / sizeof(T); ++i) buckets.insert(address<T>(f, dir + i * sizeof(T)));
  reverseWords(f.data(), b);
  reverseWords(f.data() + dir, dirSize);
  // Stops after the bucket's head and entry array; key and value bytes are not words and stay as
  // they are.
  for (T bucket : buckets) reverseWords(f.data() + bucket, L::kBucketHeadSize + capacity * L::kEntrySize);
  return f;
}

TYPED_TEST(ByteOrder, ReadsWithTheSwapFlagAndRefusesChanges) {
  using T = TypeParam;
  ScratchPath path("byteorder");
  // Differs from the 4096 given when the file is reopened, so the blockSize() check below shows
  // that the size is taken from the file.
  const std::uint32_t blockSize = sizeof(T) == 8 ? 256 : 128;
  {
    FileDB<T> db(blockSize);
    ASSERT_TRUE(db.open(path.path(), CreateNew, false));
    for (int i = 0; i < 100; ++i) {
      std::string k = "key" + std::to_string(i), v = "value" + std::to_string(i);
      KeyData<T> key(k.data(), std::uint32_t(k.size()), v.data(), std::uint32_t(v.size()));
      ASSERT_TRUE(db.store(key, true));
    }
    // Closed before the raw bytes are read, so that the copy holds the finished file.
    ASSERT_TRUE(db.close(true));
  }
  const std::vector<std::uint8_t> swapped = otherByteOrder<T>(readBytes(path.path()));
  // The first word is the variant's magic with its four bytes reversed: 0x8914ABFE becomes
  // 0xFEAB1489 for 64-bit addresses, and 0x7813ABFE becomes 0xFEAB1378 for 32-bit ones.
  EXPECT_EQ(word(swapped, 0), sizeof(T) == 8 ? 0xFEAB1489u : 0xFEAB1378u);
  ASSERT_TRUE(writeBytes(path.path(), swapped));
  EXPECT_EQ(testing::findingsOf<T>(path.path()), "");

  FileDB<T> db(4096);
  // Not opened with ReadOnly, so the FileReadOnly errors further down result from the byte order
  // and not from the requested mode.
  ASSERT_TRUE(db.open(path.path(), OpenExisting, false));
  EXPECT_TRUE(db.isByteSwapped());
  EXPECT_EQ(db.blockSize(), blockSize);
  EXPECT_EQ(db.hashMode(), CurrentHash);
  for (int i = 0; i < 100; ++i) {
    std::string k = "key" + std::to_string(i);
    KeyData<T> key(k.data(), std::uint32_t(k.size()));
    ASSERT_TRUE(db.fetch(key)) << k;
    // Built from pointer and length; a value with reversed bytes would fail here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.valueBytes), key.valueLength), "value" + std::to_string(i));
  }
  int count = 0;
  KeyData<T> it;
  // Walking all records must give the same total as the 100 keys fetched one by one.
  for (bool more = db.firstKey(it); more; more = db.nextKey(it)) ++count;
  EXPECT_EQ(count, 100);
  // The key exists, so neither refusal can be put down to a missing record.
  KeyData<T> change("key1", 4, "x", 1);
  EXPECT_FALSE(db.store(change, true));
  EXPECT_EQ(db.errorCode(), FileReadOnly);
  EXPECT_FALSE(db.remove(change));
  EXPECT_EQ(db.errorCode(), FileReadOnly);
  ASSERT_TRUE(db.close(true));
  EXPECT_EQ(readBytes(path.path()), swapped);  // nothing was written
}

// A reversed 64-bit file must not pass for a 32-bit one; the narrow engine reports NoSuchFile.
TEST(ByteOrderVariants, TheOtherVariantsSwappedMagicIsNoFileOfThisVariant) {
  ScratchPath path("byteorder-variant");
  {
    FileDB64 db(4096);
    ASSERT_TRUE(db.open(path.path(), CreateNew, false));
    ASSERT_TRUE(db.close(true));
  }
  std::vector<std::uint8_t> f = otherByteOrder<std::uint64_t>(readBytes(path.path()));
  ASSERT_TRUE(writeBytes(path.path(), f));
  FileDB32 narrow(4096);
  EXPECT_FALSE(narrow.open(path.path(), ReadOnly, false));
  EXPECT_EQ(narrow.errorCode(), NoSuchFile);
  // The same bytes open in the wide engine, which shows that the refusal above came from the
  // variant and not from a damaged file.
  FileDB64 wide(4096);
  EXPECT_TRUE(wide.open(path.path(), ReadOnly, false));
  EXPECT_TRUE(wide.isByteSwapped());
  wide.close(false);
}

}  // namespace
}  // namespace vanto::filedb
