// Large commits with a log: a commit of many pages logs only the bytes it changed in the pages that its log can
// rebuild, and the next opener rebuilds the commit from those bytes over the file's. (Every crash and power-loss
// point of such commits is in crash_test.cpp and power_loss_test.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "filedb/journal.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::put;
using testing::readBytes;
using testing::ScratchPath;
using testing::writeBytes;

constexpr int kRecords = 2000;
constexpr int kChanged = 1000;

std::string keyOf(int i) { return "key" + std::to_string(i); }
std::string valueOf(int i, char first) { return std::string(1, first) + std::string(99, char('a' + i % 26)); }

// Sets the size from which a commit is large for as long as it lives.
class LargeFrom {
 public:
  explicit LargeFrom(std::uint32_t pages) : saved_(Journal::largeCommitPages()) { Journal::setLargeCommitPages(pages); }
  ~LargeFrom() { Journal::setLargeCommitPages(saved_); }

 private:
  std::uint32_t saved_;
};

template <class T>
class LargeCommit : public ::testing::Test {};

TYPED_TEST_SUITE(LargeCommit, Variants);

// The same commit (one byte changed in each of 1000 records spread over the file) with and without the large
// path: the journal it leaves is a fraction of the pages' size, and a copy of the file and the journal, taken
// before any checkpoint wrote the file, opens with every change of the commit.
TYPED_TEST(LargeCommit, LogsTheBytesItChangedAndTheNextOpenerRebuildsTheCommitFromThem) {
  using T = TypeParam;
  struct Case {
    const char* name;
    std::uint32_t largeFrom;
  };
  const Case cases[] = {{"large", Journal::kLargeCommitPages}, {"never large", std::numeric_limits<std::uint32_t>::max()}};
  std::vector<std::uint64_t> journalBytes;
  for (const Case& c : cases) {
    const LargeFrom setting(c.largeFrom);
    ScratchPath file("large"), copy("large-copy");
    {
      FileDB<T> db(4096);
      ASSERT_TRUE(db.open(file.path(), CreateNew, true)) << c.name;
      for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(put(db, keyOf(i), valueOf(i, 'a'))) << c.name;
      ASSERT_TRUE(db.commit()) << c.name;
      ASSERT_TRUE(db.close(true)) << c.name;
    }
    FileDB<T> db(4096);
    ASSERT_TRUE(db.open(file.path(), OpenExisting, true)) << c.name;
    for (int i = 0; i < kChanged; ++i) ASSERT_TRUE(put(db, keyOf(i * 2), valueOf(i * 2, 'b'))) << c.name;
    ASSERT_TRUE(db.commit()) << c.name;
    // The commit is in the journal only: the file waits for the checkpoint at close.
    const std::vector<std::uint8_t> journal = readBytes(Journal::pathFor(file.path()));
    journalBytes.push_back(journal.size());
    ASSERT_TRUE(writeBytes(copy.path(), readBytes(file.path()))) << c.name;
    ASSERT_TRUE(writeBytes(Journal::pathFor(copy.path()), journal)) << c.name;
    ASSERT_TRUE(db.close(true)) << c.name;

    FileDB<T> reopened(4096);
    ASSERT_TRUE(reopened.open(copy.path(), OpenExisting, false)) << c.name;
    int wrong = 0;
    for (int i = 0; i < kRecords; ++i) {
      const std::string key = keyOf(i);
      KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()));
      const std::string expected = valueOf(i, i % 2 == 0 && i / 2 < kChanged ? 'b' : 'a');
      if (!reopened.fetch(k) ||
          std::string(reinterpret_cast<const char*>(k.valueBytes), k.valueLength) != expected)
        ++wrong;
    }
    EXPECT_EQ(wrong, 0) << c.name << ": records not as committed";
    reopened.close(false);
    Journal::discard(Journal::pathFor(copy.path()));
  }
  // Whole pages: at least the 200 KiB the records fill; changed bytes: 64 bytes a record (a piece and a record's
  // head and tail) and the pages the commit fills anew.
  EXPECT_GT(journalBytes[1], 200u * 1024);
  EXPECT_LT(journalBytes[0] * 2, journalBytes[1]) << "large: " << journalBytes[0] << " bytes, never large: "
                                                  << journalBytes[1];
}

}  // namespace
}  // namespace vanto::filedb
