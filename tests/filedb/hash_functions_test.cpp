/*
 * Checks the two key hashes against fixed values and against the rules their callers depend on:
 * results below 2^31, an empty key giving zero, tail bytes read as signed. hashKey is then checked
 * to pick between the two by mode, using the same values for "abc".
 */
#include "filedb/hash_functions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vanto::filedb {
namespace {

const std::uint8_t* bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

struct HashCase {
  const char* key;
  std::uint32_t current;
  std::uint32_t legacy;
};

TEST(HashFunctions, PublishedExamples) {
  const HashCase cases[] = {
      {"abc", 0x1D272C17u, 0x4225ADF3u},
      {"a", 0x4866210Bu, 0x094A72E9u},
  };
  for (const HashCase& c : cases) {
    const auto n = static_cast<std::uint32_t>(std::strlen(c.key));
    EXPECT_EQ(currentHash(bytes(c.key), n), c.current) << c.key;
    EXPECT_EQ(legacyHash(bytes(c.key), n), c.legacy) << c.key;
  }
}

TEST(HashFunctions, TraceExampleOfFiveBytes) {
  EXPECT_EQ(currentHash(bytes("abcde"), 5), 0x257dc0dau);
}

TEST(HashFunctions, ResultsHaveThirtyOneBitsAndEmptyKeysHashToZero) {
  EXPECT_EQ(currentHash(bytes(""), 0), 0u);
  std::uint8_t key[64];
  // The values run from 0x80 up to 0xFE at index 18 and wrap to 0x05 at index 19, so the lengths
  // below end on both high and low bytes.
  for (int i = 0; i < 64; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i * 7);  // signed bytes in the tails
  for (std::uint32_t n = 1; n <= 64; ++n) {
    EXPECT_EQ(currentHash(key, n) & 0x80000000u, 0u) << n;
    EXPECT_EQ(legacyHash(key, n) & 0x80000000u, 0u) << n;
  }
}

TEST(HashFunctions, TailBytesAreTakenAsSigned) {
  // A high tail byte must not hash like its unsigned reading; 1, 2 and 3 leftover bytes each take another path.
  const std::uint8_t high[] = {'x', 'y', 'z', 'w', 0xF0, 0xF1, 0xF2};
  // Each of the last three bytes is its counterpart in high with bit 7 cleared, 0xF0 against 0x70.
  const std::uint8_t low[] = {'x', 'y', 'z', 'w', 0x70, 0x71, 0x72};
  for (std::uint32_t n = 5; n <= 7; ++n) EXPECT_NE(currentHash(high, n), currentHash(low, n)) << n;
  EXPECT_NE(currentHash(high, 5), currentHash(high, 6));
}

TEST(HashFunctions, HashKeyChoosesByMode) {
  EXPECT_EQ(hashKey(CurrentHash, bytes("abc"), 3), 0x1D272C17u);
  EXPECT_EQ(hashKey(LegacyHash, bytes("abc"), 3), 0x4225ADF3u);
}

}  // namespace
}  // namespace vanto::filedb
