// The in-memory image of the bucket directory: 2^depth bucket addresses, indexed by the top depth bits of a hash.
#pragma once

#include <cstdint>
#include <vector>

namespace vanto::filedb {

template <class T>
struct BucketDirectory {
  std::uint32_t byteSize = 0;
  std::uint32_t depth = 0;
  std::uint32_t entryCount = 0;
  T address = 0;
  std::vector<T> entries;
  bool dirty = false;

  // The entry that serves a 31-bit hash.
  std::uint32_t indexOf(std::uint32_t hash) const { return depth == 0 ? 0 : hash >> (31 - depth); }
};

}  // namespace vanto::filedb
