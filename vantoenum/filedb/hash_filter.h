// A 2048-bit filter of the hashes of a bucket's occupied entries (two bits per hash, from two separate bit
// ranges of it): a key whose hash it does not hold is not in the bucket, which answers most absent keys without a
// walk of the bucket. With the at most 201 (166) entries of a 4096-byte bucket, about 3 % of absent keys pass.
#pragma once

#include <cstdint>

namespace vanto::filedb {

class HashFilter {
 public:
  void clear() {
    for (std::uint64_t& w : words_) w = 0;
  }
  void add(std::uint32_t hash) {
    const std::uint32_t a = hash & 2047, b = (hash >> 11) & 2047;
    words_[a >> 6] |= std::uint64_t(1) << (a & 63);
    words_[b >> 6] |= std::uint64_t(1) << (b & 63);
  }
  bool mayHold(std::uint32_t hash) const {
    const std::uint32_t a = hash & 2047, b = (hash >> 11) & 2047;
    return ((words_[a >> 6] >> (a & 63)) & (words_[b >> 6] >> (b & 63)) & 1u) != 0;
  }

 private:
  std::uint64_t words_[32] = {};
};

}  // namespace vanto::filedb
