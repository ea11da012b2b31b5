// A fixed sequence of operations gives the same file, byte for byte, in every build (Linux, Windows x64 and x86):
// the result is compared with a golden file committed beside this test. Run with VANTO_FILEDB_WRITE_GOLDEN=1 to
// write the golden files anew after a deliberate change of the format's behaviour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_files.h"

#ifndef VANTO_FILEDB_GOLDEN_DIR
#error "VANTO_FILEDB_GOLDEN_DIR must name the folder of the golden files"
#endif

namespace vanto::filedb {
namespace {

using testing::readBytes;
using testing::ScratchPath;
using testing::writeBytes;

// A linear congruential generator whose state wraps modulo 2^64, which unsigned arithmetic
// defines, so the draws are the same in every build. Library distributions may differ between
// standard libraries and would break the byte comparison.
struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the upper 31 bits, as the low bits of such a generator repeat with short
    // periods.
    return static_cast<std::uint32_t>(state >> 33);
  }
  // n must not be 0.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Shows which rare paths a run reached, so that a matching file can't hide a sequence that missed
// them.
struct Coverage {
  bool spilled = false;
  bool doubled = false;
  bool refilled = false;
};

// Stores, replaces (same size, shrinking, growing), removes, address-key stores written through writeAt, flushes
// and reopenings, in a fixed order.
template <class T>
Coverage runSequence(const std::u16string& path) {
  using I = FileDBInternals<T>;
  // This function returns a value, so it can use only EXPECT; a fatal ASSERT needs a void
  // function.
  Coverage seen;
  FileDB<T> db(sizeof(T) == 8 ? 256 : 128);
  EXPECT_TRUE(db.open(path, CreateNew, false));
  const std::uint32_t startDepth = I::cache(db).directory.depth;
  // The seed and the order of the draws fix the whole file: one draw more or less changes every
  // later step.
  Random rnd{20261222};
  T link = 0;
  for (int step = 0; step < 3000; ++step) {
    const std::string key = "key-" + std::to_string(rnd.below(700));
    const std::uint32_t op = rnd.below(100);
    if (op < 55) {
      // About one value in ten has 300 to 799 bytes, the others 0 to 119.
      const std::uint32_t length = rnd.below(10) == 0 ? 300 + rnd.below(500) : rnd.below(120);
      std::string value(length, '\0');
      // The text depends on the step, so a replacement usually differs from the old value: step 27
      // starts with 'b', as 27 % 26 is 1.
      for (std::uint32_t i = 0; i < length; ++i) value[i] = static_cast<char>('a' + (step + i) % 26);
      if (op < 8) {
        KeyAddress<T> k(key.data(), std::uint32_t(key.size()), length);
        EXPECT_TRUE(db.store(k, true)) << step;
        if (length > 0) {
          EXPECT_TRUE(db.writeAt(k.valueAddress, length, value.data()));
        }
      } else {
        KeyData<T> k(key.data(), std::uint32_t(key.size()), value.data(), length);
        EXPECT_TRUE(db.store(k, true)) << step;
      }
    } else if (op < 90) {
      KeyData<T> k(key.data(), std::uint32_t(key.size()));
      // The key may be absent, so the result is not checked.
      db.remove(k);
    } else if (op < 98) {
      KeyData<T> k(key.data(), std::uint32_t(key.size()));
      db.fetch(k);
    } else if (op < 99) {
      EXPECT_TRUE(db.commit());
    } else {
      EXPECT_TRUE(db.close(true));
      EXPECT_TRUE(db.open(path, OpenExisting, false));
    }
    // Sampled once per step: a link that came and went within one step would go unseen.
    const T now = I::manager(db).link;
    if (now != 0 && now != link) seen.spilled = true;
    if (link != 0 && now != link) seen.refilled = true;
    link = now;
    if (I::cache(db).directory.depth > startDepth) seen.doubled = true;
  }
  // Closed before the caller reads the file from disk.
  EXPECT_TRUE(db.close(true));
  return seen;
}

template <class T>
void compareWithGolden(const char* name) {
  ScratchPath path(name);
  const Coverage seen = runSequence<T>(path.path());
  EXPECT_TRUE(seen.spilled);
  EXPECT_TRUE(seen.refilled);
  EXPECT_TRUE(seen.doubled);
  EXPECT_EQ(testing::findingsOf<T>(path.path()), "");
  const std::vector<std::uint8_t> produced = readBytes(path.path());
  ASSERT_FALSE(produced.empty());
  const std::u16string golden = platform::fromUtf8(std::string(VANTO_FILEDB_GOLDEN_DIR "/") + name + ".db");
  const char* write = std::getenv("VANTO_FILEDB_WRITE_GOLDEN");
  // Writing mode ends here, without a comparison.
  if (write && *write == '1') {
    ASSERT_TRUE(writeBytes(golden, produced));
    return;
  }
  const std::vector<std::uint8_t> expected = readBytes(golden);
  ASSERT_FALSE(expected.empty()) << "golden file missing: " << platform::toUtf8(golden);
  // Equal sizes keep the index below within both vectors.
  ASSERT_EQ(produced.size(), expected.size());
  for (std::size_t i = 0; i < produced.size(); ++i) ASSERT_EQ(produced[i], expected[i]) << "first difference at " << i;
}

// Each address width has its own golden file, here same_bytes_32.db.
TEST(SameBytes, Narrow) { compareWithGolden<std::uint32_t>("same_bytes_32"); }
TEST(SameBytes, Wide) { compareWithGolden<std::uint64_t>("same_bytes_64"); }

}  // namespace
}  // namespace vanto::filedb
