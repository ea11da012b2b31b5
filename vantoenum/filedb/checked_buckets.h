// The buckets that fetches use where they lie in the memory view of the file, each checked once: the address of
// every such bucket with the filter of its entries' hashes.
//
// Invariant: the bytes of a listed bucket have not changed since it was checked. The engine drops the whole list
// at every write to the file (a write-back, a record, a free-region list: whatever it changes) and whenever the
// file is opened or closed, so a fetch never trusts bytes that changed after their check, even in a damaged file
// whose directory points into space that a store reuses.
#pragma once

#include <cstdint>
#include <vector>

#include "filedb/address_index.h"
#include "filedb/hash_filter.h"

namespace vanto::filedb {

template <class T>
class CheckedBuckets {
 public:
  // The filter of the bucket at address, null when it has not been checked (or changed since).
  const HashFilter* find(T address) const {
    const std::int32_t i = index_.find(address);
    return i < 0 ? nullptr : &filters_[static_cast<std::size_t>(i)];
  }
  void add(T address, const HashFilter& filter) {
    index_.set(address, static_cast<std::int32_t>(filters_.size()));
    filters_.push_back(filter);
  }
  void clear() {
    if (filters_.empty()) return;
    index_ = AddressIndex<T>();
    filters_.clear();
  }

 private:
  AddressIndex<T> index_;
  std::vector<HashFilter> filters_;
};

}  // namespace vanto::filedb
