// The buckets of an open file that are held in memory, and the directory that leads to them.
//
// There are B slots (B = the block size), filled and replaced round-robin. An index from bucket address to slot
// makes the choice of a slot the same as a scan of all slots would make it, without the scan. Slots are filled in
// order from slot 0 on, so the array of slots grows as they fill: opening a file allocates none of them.
//
// The slots decide which buckets stores and removals change in memory and when a changed bucket is written back.
// A fetch uses a bucket where it lies in the memory view of the file instead, once it is checked (`checked`),
// unless its slot holds changes to it, and leaves the slots as they are: the bytes at every flush are the same.
//
// A long run of fetches needs no slot at all: once fetchesBeforeRelease() fetches have followed one another
// without a selection, the unchanged slots give their memory back (FileDB::releaseUnchangedSlots). Such a slot
// keeps its bucket's address (released), in the index too, so that replacement goes on exactly as before; a
// selection of that bucket reads it in again, into the same slot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "filedb/address_index.h"
#include "filedb/bucket.h"
#include "filedb/bucket_directory.h"
#include "filedb/checked_buckets.h"

namespace vanto::filedb {

template <class T>
struct BucketCache {
  explicit BucketCache(std::uint32_t slots) : slotCount(static_cast<std::int32_t>(slots)) {}

  // Slot i, made (empty) when the array has not reached it yet.
  std::unique_ptr<Bucket<T>>& slot(std::int32_t i) {
    if (static_cast<std::size_t>(i) >= slots.size()) slots.resize(static_cast<std::size_t>(i) + 1);
    return slots[static_cast<std::size_t>(i)];
  }
  bool occupied(std::int32_t i) const {
    const std::size_t k = static_cast<std::size_t>(i);
    return k < slots.size() && (slots[k] || (k < released.size() && released[k] != 0));
  }
  // The address of the bucket whose memory slot i gave back, 0 when it gave back none.
  T releasedAt(std::int32_t i) const {
    const std::size_t k = static_cast<std::size_t>(i);
    return k < released.size() ? released[k] : 0;
  }
  // Fetches in a row after which the unchanged slots give back their memory: many per slot, so that the release
  // (about a microsecond per slot) costs the run of fetches about 1 %, and a caller who alternates runs of fetches
  // and changes reads a bucket in again at most once per 256 fetches.
  std::uint64_t fetchesBeforeRelease() const {
    return std::max<std::uint64_t>(std::uint64_t(1) << 16, 256 * std::uint64_t(slots.size()));
  }

  const std::int32_t slotCount;
  std::vector<std::unique_ptr<Bucket<T>>> slots;  // the slots reached so far; those beyond are empty
  std::vector<T> released;  // per slot: the address of its bucket when it gave back the bucket's memory, else 0
  std::uint64_t fetchesSinceSelection = 0;
  AddressIndex<T> index;  // address of each cached bucket -> its slot
  std::int32_t currentSlot = -1;
  std::int32_t victim = 0;
  Bucket<T>* current = nullptr;
  // Directory entry through which the current bucket was reached (the iteration continues after its run).
  std::uint32_t currentDirectoryIndex = 0;
  // A fetch that used a bucket in the view leaves no current bucket; the bucket and entry it found are kept here,
  // so that an iteration continues from them as it would from a current bucket (0: none).
  T foundInView = 0;
  std::int32_t foundInViewEntry = -1;
  BucketDirectory<T> directory;
  CheckedBuckets<T> checked;
};

}  // namespace vanto::filedb
