// The free-space manager: best fit with slack, growth, sorted insertion, bucket reserves, spill and refill.
#include <gtest/gtest.h>

#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::address;
using testing::readBytes;
using testing::ScratchPath;
using testing::word;

template <class T>
class SpaceManagement : public ::testing::Test {
 protected:
  using I = FileDBInternals<T>;
  void SetUp() override {
    ASSERT_TRUE(db.open(path.path(), CreateNew, false));
    // Start from a known list: empty, clean, no current bucket reserve in the way.
    FileManager<T>& m = I::manager(db);
    while (m.count > 0) m.removeAt(0);
    m.dirty = false;
    I::cache(db).current = nullptr;
    I::setUsed(db, 1000, 1000);
  }
  void TearDown() override { db.close(false); }

  FileManager<T>& manager() { return I::manager(db); }
  T allocate(std::uint32_t size) {
    std::uint32_t s = size;
    return manager().allocate(s, false);
  }

  ScratchPath path{"space"};
  FileDB<T> db{4096};
};

TYPED_TEST_SUITE(SpaceManagement, Variants);

TYPED_TEST(SpaceManagement, SlackBelowNineBytesGoesWithTheRegion) {
  using T = TypeParam;
  FileManager<T>& m = this->manager();
  m.insertSorted(FreeRegion<T>{105, 16500});
  EXPECT_EQ(this->allocate(100), T(16500));
  EXPECT_EQ(m.count, 0u);
  EXPECT_EQ(this->db.usedBytes(), T(1100));
  EXPECT_EQ(this->db.freeBytes(), T(900));
  EXPECT_TRUE(m.dirty);
  EXPECT_EQ(m.entries[0].size, 0u);  // the freed place is zeroed

  m.insertSorted(FreeRegion<T>{109, 16700});
  EXPECT_EQ(this->allocate(100), T(16700));
  ASSERT_EQ(m.count, 1u);
  EXPECT_EQ(m.entries[0].size, 9u);
  EXPECT_EQ(m.entries[0].address, T(16800));
}

TYPED_TEST(SpaceManagement, BestFitAndTheRemainderSinksIntoSizeOrder) {
  using T = TypeParam;
  FileManager<T>& m = this->manager();
  for (std::uint32_t s : {40u, 60u, 80u, 500u}) m.insertSorted(FreeRegion<T>{s, T(20000 + s * 10)});
  // 450 bytes from the 500-byte region leave 50, which goes between 40 and 60.
  EXPECT_EQ(this->allocate(450), T(25000));
  ASSERT_EQ(m.count, 4u);
  EXPECT_EQ(m.entries[0].size, 40u);
  EXPECT_EQ(m.entries[1].size, 50u);
  EXPECT_EQ(m.entries[1].address, T(25450));
  EXPECT_EQ(m.entries[2].size, 60u);
  EXPECT_EQ(m.entries[3].size, 80u);
  // The first region that is large enough is taken.
  EXPECT_EQ(this->allocate(55), T(20600));
}

TYPED_TEST(SpaceManagement, EqualSizesAreReturnedBehindTheirPeers) {
  using T = TypeParam;
  FileManager<T>& m = this->manager();
  ASSERT_TRUE(m.deallocate(64, 30000));
  ASSERT_TRUE(m.deallocate(32, 31000));
  ASSERT_TRUE(m.deallocate(64, 32000));
  ASSERT_EQ(m.count, 3u);
  EXPECT_EQ(m.entries[0].address, T(31000));
  EXPECT_EQ(m.entries[1].address, T(30000));
  EXPECT_EQ(m.entries[2].address, T(32000));
  EXPECT_EQ(this->db.freeBytes(), T(1160));
  EXPECT_TRUE(m.deallocate(0, 33000));  // nothing to list
  EXPECT_EQ(m.count, 3u);
}

TYPED_TEST(SpaceManagement, GrowthIsAWholeNumberOfBlocksAndTheTailIsListed) {
  using T = TypeParam;
  FileManager<T>& m = this->manager();
  const T end = this->db.fileSize();
  EXPECT_EQ(this->allocate(5000), end);
  EXPECT_EQ(this->db.fileSize(), T(end + 8192));
  ASSERT_EQ(m.count, 1u);
  EXPECT_EQ(m.entries[0].size, 3192u);
  EXPECT_EQ(m.entries[0].address, T(end + 5000));
  // Used grows by what was asked for, free by the tail.
  EXPECT_EQ(this->db.usedBytes(), T(1000 + 5000));
  EXPECT_EQ(this->db.freeBytes(), T(1000 + 3192));
  // With whole growth the caller gets the whole growth and nothing more is listed.
  std::uint32_t size = 4000;
  EXPECT_EQ(m.allocate(size, true), T(end + 8192));
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(m.count, 1u);
  EXPECT_EQ(this->db.fileSize(), T(end + 8192 + 4096));
}

TYPED_TEST(SpaceManagement, RecordSpaceGoesToTheBucketReserveWhileTheListIsClean) {
  using T = TypeParam;
  using I = FileDBInternals<T>;
  BucketCache<T>& c = I::cache(this->db);
  Bucket<T>& b = *c.slots[0];
  c.current = &b;
  while (b.reserveCount() > 0) {
    T at;
    ASSERT_TRUE(b.reserveAllocate(b.reserveAt(0).size, false, &at));
  }
  for (std::uint32_t s : {100u, 200u, 300u}) ASSERT_TRUE(b.reserveTakeBack(s, T(40000 + s), false));
  FileManager<T>& m = this->manager();
  m.dirty = false;
  // Clean list: a fourth region goes into the reserve, in size order.
  ASSERT_TRUE(I::freeRecord(this->db, 150, 45000));
  EXPECT_EQ(b.reserveCount(), 4u);
  EXPECT_EQ(b.reserveAt(1).size, 150u);
  EXPECT_EQ(m.count, 0u);
  // Dirty list and a reserve of 4: the region goes to the list.
  m.dirty = true;
  ASSERT_TRUE(I::freeRecord(this->db, 120, 46000));
  EXPECT_EQ(b.reserveCount(), 4u);
  EXPECT_EQ(m.count, 1u);
  // Allocation: a dirty list is left alone while the reserve holds more than 2 regions; 5 bytes of slack go
  // with the 150-byte region.
  EXPECT_EQ(I::allocateRecord(this->db, 145), T(45000));
  EXPECT_EQ(b.reserveCount(), 3u);
  // The 200-byte region keeps 60 bytes, which sink to the front.
  EXPECT_EQ(I::allocateRecord(this->db, 140), T(40200));
  EXPECT_EQ(b.reserveCount(), 3u);
  EXPECT_EQ(b.reserveAt(0).size, 60u);
  EXPECT_EQ(b.reserveAt(0).address, T(40340));
  // Down to 2 regions the reserve declines while the list is dirty, and the list gives.
  EXPECT_EQ(I::allocateRecord(this->db, 300), T(40300));
  EXPECT_EQ(b.reserveCount(), 2u);
  EXPECT_EQ(I::allocateRecord(this->db, 50), T(46000));
  EXPECT_EQ(b.reserveCount(), 2u);
}

TYPED_TEST(SpaceManagement, AFullListSpillsHalfIntoARegionOfItsOwnAndRefillsWhenLow) {
  using T = TypeParam;
  using L = DiskLayout<T>;
  FileManager<T>& m = this->manager();
  const std::uint32_t q = m.capacity;
  const std::uint32_t half = q / 2;
  // Fill the list to capacity - 1 with distinct sizes, in room that the file really has.
  std::uint32_t room = 64 * q + 8192;
  const T base = m.allocate(room, true);
  ASSERT_NE(base, T(0));
  for (std::uint32_t i = 0; i + 1 < q; ++i) ASSERT_TRUE(m.deallocate(16 + i, T(base + 64 * i)));
  ASSERT_EQ(m.count, q - 1);
  const T end = this->db.fileSize();
  ASSERT_TRUE(m.deallocate(5000, T(base + 64 * q)));
  // The spill took a whole growth of one block for its list and listed the surplus.
  ASSERT_NE(m.link, T(0));
  EXPECT_EQ(m.link, end);
  const std::uint32_t spilledBytes = L::kListHeadSize + half * L::kRegionSize;
  EXPECT_EQ(m.count, (q - 1) - (half - 1) + 2);  // the kept half, the surplus and the returned region
  // The kept entries are the odd places of the moved range: sizes 17, 19, ...
  EXPECT_EQ(m.entries[0].size, 17u);
  EXPECT_EQ(m.entries[1].size, 19u);
  for (std::uint32_t i = 1; i < m.count; ++i) ASSERT_LE(m.entries[i - 1].size, m.entries[i].size);

  // The spilled list on disk: capacity Q/2, Q/2 - 1 entries (sizes 16, 18, ...), no link, last place zero.
  ASSERT_TRUE(FileDBInternals<T>::flush(this->db));
  const std::vector<std::uint8_t> f = readBytes(this->path.path());
  const std::size_t s = static_cast<std::size_t>(m.link);
  EXPECT_EQ(word(f, s), half);
  EXPECT_EQ(word(f, s + 4), half - 1);
  EXPECT_EQ(address<T>(f, s + L::kListLink), T(0));
  EXPECT_EQ(word(f, s + L::kListHeadSize), 16u);
  EXPECT_EQ(word(f, s + L::kListHeadSize + L::kRegionSize), 18u);
  EXPECT_EQ(word(f, s + L::kListHeadSize + (half - 1) * L::kRegionSize), 0u);
  EXPECT_EQ(word(f, L::kHeaderSize + L::kListLink), static_cast<std::uint32_t>(m.link));

  // Use up entries until the list is below 40 %: the next allocation merges the spilled half back.
  while (m.count >= (4 * q) / 10) {
    std::uint32_t size = m.entries[0].size;
    ASSERT_NE(m.allocate(size, true), T(0));
  }
  const std::uint32_t before = m.count;
  const T spilledAt = m.link;
  ASSERT_NE(this->allocate(16), T(0));  // takes the 16-byte region that came back
  EXPECT_EQ(m.link, T(0));
  // Merged: the old entries, the spilled ones, the spilled list's own region; minus the one just taken.
  EXPECT_EQ(m.count, before + (half - 1) + 1 - 1);
  bool listed = false;
  for (std::uint32_t i = 0; i < m.count; ++i) listed = listed || (m.entries[i].address == spilledAt && m.entries[i].size == spilledBytes);
  EXPECT_TRUE(listed);
  for (std::uint32_t i = 1; i < m.count; ++i) ASSERT_LE(m.entries[i - 1].size, m.entries[i].size);
}

}  // namespace
}  // namespace vanto::filedb
