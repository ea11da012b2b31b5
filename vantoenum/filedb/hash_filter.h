// A 2048-bit filter of the hashes of a bucket's occupied entries: a key whose hash it does not hold is not in the
// bucket, which answers most absent keys without a walk of the bucket. Each hash sets two bits of one 64-bit word
// (taken from separate bit ranges of the hash), so that a test reads one word. With the at most 201 (166) entries
// of a 4096-byte bucket, about 4 % of absent keys pass.
#pragma once

#include <cstdint>

namespace vanto::filedb {

class HashFilter {
 public:
  void clear() {
    for (std::uint64_t& w : words_) w = 0;
  }
  void add(std::uint32_t hash) { words_[hash & 31] |= bits(hash); }
  // add(hash) when yes, else nothing; without a branch (for scans over entries that are free or not at random).
  void addIf(std::uint32_t hash, bool yes) { words_[hash & 31] |= bits(hash) & (std::uint64_t(0) - yes); }
  // The word that mayHold reads for the hash.
  const std::uint64_t* wordOf(std::uint32_t hash) const { return &words_[hash & 31]; }
  bool mayHold(std::uint32_t hash) const {
    const std::uint64_t b = bits(hash);
    return (words_[hash & 31] & b) == b;
  }

 private:
  static std::uint64_t bits(std::uint32_t hash) {
    return std::uint64_t(1) << ((hash >> 5) & 63) | std::uint64_t(1) << ((hash >> 11) & 63);
  }
  std::uint64_t words_[32] = {};
};

}  // namespace vanto::filedb
