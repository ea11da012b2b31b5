// The buckets of an open file that are held in memory, and the directory that leads to them.
//
// There are B slots (B = the block size), filled and replaced round-robin. An index from bucket address to slot
// makes the choice of a slot the same as a scan of all slots would make it, without the scan.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filedb/address_index.h"
#include "filedb/bucket.h"
#include "filedb/bucket_directory.h"

namespace vanto::filedb {

template <class T>
struct BucketCache {
  explicit BucketCache(std::uint32_t slotCount) : slots(slotCount) {}

  std::vector<std::unique_ptr<Bucket<T>>> slots;
  AddressIndex<T> index;  // address of each cached bucket -> its slot
  std::int32_t currentSlot = -1;
  std::int32_t victim = 0;
  Bucket<T>* current = nullptr;
  // Directory entry through which the current bucket was reached (the iteration continues after its run).
  std::uint32_t currentDirectoryIndex = 0;
  BucketDirectory<T> directory;
};

}  // namespace vanto::filedb
