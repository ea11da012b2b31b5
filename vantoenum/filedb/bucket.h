// The in-memory image of one bucket block: its head (reserve, local depth, occupied count) and entry table,
// kept in the little-endian form they have on disk so that reading and writing a bucket is one transfer.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "filedb/disk_layout.h"
#include "filedb/free_region.h"
#include "filedb/hash_filter.h"

namespace vanto::filedb {

template <class T>
class Bucket {
 public:
  using Layout = DiskLayout<T>;

  Bucket(T bucketAddress, std::uint32_t entryCapacity)
      : address(bucketAddress),
        capacity(entryCapacity),
        image_(Layout::kBucketHeadSize + std::size_t(entryCapacity) * Layout::kEntrySize),
        hashes_(entryCapacity) {}

  // A bucket as created: no reserve, every entry free with its filler hash word.
  void initialise(std::uint32_t depth) {
    std::fill(image_.begin(), image_.end(), std::uint8_t(0));
    for (std::uint32_t k = 0; k < capacity; ++k) store32(entry(k), (0u - k * kFillerStep) | kFreeEntryBit);
    setLocalDepth(depth);
    syncHashes();
  }

  // Takes the hash words of the entry table into the array that lookups scan; after the image was read.
  void syncHashes() {
    syncHashes([](const std::uint8_t*, bool) {});
  }
  // The same, calling each(entry bytes, occupied) for every entry on the way: one pass over a bucket read in.
  template <class F>
  void syncHashes(F&& each) {
    filter_.clear();
    scanEntries(image_.data(), capacity, filter_, hashes_.data(), each);
  }

  // One pass over the entry table of a bucket image: the filter of the occupied entries' hashes, the hash word of
  // every entry into hashes (unless null), and each(entry bytes, occupied) for every entry. Free entries lie among
  // the occupied ones at random, so the pass takes no branch on an entry's state: a mispredicted branch per
  // free entry would cost more than the whole rest of the pass.
  template <class F>
  static void scanEntries(const std::uint8_t* image, std::uint32_t capacity, HashFilter& filter,
                          std::uint32_t* hashes, F&& each) {
    const std::uint8_t* e = image + Layout::kBucketHeadSize;
    for (std::uint32_t k = 0; k < capacity; ++k, e += Layout::kEntrySize) {
      const std::uint32_t hash = load32(e);
      if (hashes) hashes[k] = hash;
      const bool occupied = (hash & kFreeEntryBit) == 0;
      filter.addIf(hash, occupied);
      each(e, occupied);
    }
  }

  // False when no occupied entry has this hash: a key that is not there is known so without a scan.
  bool mayHold(std::uint32_t hash) const { return filter_.mayHold(hash); }

  // The first entry from `from` on (up to `to`, exclusive) whose hash word is hash; `to` when there is none.
  // Eight words are compared at a time, which the compiler turns into vector compares.
  std::uint32_t findHash(std::uint32_t hash, std::uint32_t from, std::uint32_t to) const {
    const std::uint32_t* h = hashes_.data();
    std::uint32_t i = from;
    for (; i + 8 <= to; i += 8) {
      unsigned mask = 0;
      for (unsigned k = 0; k < 8; ++k) mask |= unsigned(h[i + k] == hash) << k;
      if (mask != 0) {
        unsigned k = 0;
        while ((mask & 1u) == 0) {
          mask >>= 1;
          ++k;
        }
        return i + k;
      }
    }
    for (; i < to; ++i)
      if (h[i] == hash) return i;
    return to;
  }

  // Writable for reading a bucket in; syncHashes() must follow.
  std::uint8_t* image() { return image_.data(); }
  const std::uint8_t* image() const { return image_.data(); }
  std::uint32_t imageSize() const { return static_cast<std::uint32_t>(image_.size()); }

  std::uint32_t reserveCount() const { return load32(image_.data()); }
  void setReserveCount(std::uint32_t n) { store32(image_.data(), n); }
  FreeRegion<T> reserveAt(std::uint32_t i) const {
    const std::uint8_t* p = reservePlace(i);
    return {load32(p), loadAddress<T>(p + Layout::kRegionAddress)};
  }
  void setReserveAt(std::uint32_t i, FreeRegion<T> r) {
    std::uint8_t* p = reservePlace(i);
    std::memset(p, 0, Layout::kRegionSize);
    store32(p, r.size);
    storeAddress<T>(p + Layout::kRegionAddress, r.address);
  }
  std::uint32_t localDepth() const { return load32(image_.data() + Layout::kBucketLocalDepth); }
  void setLocalDepth(std::uint32_t l) { store32(image_.data() + Layout::kBucketLocalDepth, l); }
  std::uint32_t occupied() const { return load32(image_.data() + Layout::kBucketOccupied); }
  void setOccupied(std::uint32_t n) { store32(image_.data() + Layout::kBucketOccupied, n); }

  std::uint8_t* entry(std::uint32_t i) { return image_.data() + Layout::kBucketHeadSize + std::size_t(i) * Layout::kEntrySize; }
  const std::uint8_t* entry(std::uint32_t i) const {
    return image_.data() + Layout::kBucketHeadSize + std::size_t(i) * Layout::kEntrySize;
  }
  std::uint32_t entryHash(std::uint32_t i) const { return hashes_[i]; }
  const std::uint32_t& hashAt(std::uint32_t i) const { return hashes_[i]; }
  bool entryFree(std::uint32_t i) const { return (entryHash(i) & kFreeEntryBit) != 0; }
  const std::uint8_t* entryPrefix(std::uint32_t i) const { return entry(i) + 4; }
  T entryAddress(std::uint32_t i) const { return loadAddress<T>(entry(i) + Layout::kEntryAddress); }
  std::uint32_t entryKeyLength(std::uint32_t i) const { return load32(entry(i) + Layout::kEntryKeyLength); }
  std::uint32_t entryValueLength(std::uint32_t i) const { return load32(entry(i) + Layout::kEntryValueLength); }

  void setEntry(std::uint32_t i, std::uint32_t hash, const std::uint8_t prefix[4], T recordAddress,
                std::uint32_t keyLength, std::uint32_t valueLength) {
    std::uint8_t* p = entry(i);
    std::memset(p, 0, Layout::kEntrySize);
    store32(p, hash);
    std::memcpy(p + 4, prefix, 4);
    storeAddress<T>(p + Layout::kEntryAddress, recordAddress);
    store32(p + Layout::kEntryKeyLength, keyLength);
    store32(p + Layout::kEntryValueLength, valueLength);
    hashes_[i] = hash;
    addToFilter(hash);
  }
  // Copies entry i of another bucket of the same capacity into entry j, all its bytes as they are.
  void copyEntry(std::uint32_t j, const Bucket& from, std::uint32_t i) {
    std::memcpy(entry(j), from.entry(i), Layout::kEntrySize);
    hashes_[j] = from.hashes_[i];
    addToFilter(hashes_[j]);
  }
  // A removed record leaves a zeroed entry with only the free bit set.
  void clearEntry(std::uint32_t i) {
    std::uint8_t* p = entry(i);
    std::memset(p, 0, Layout::kEntrySize);
    store32(p, kFreeEntryBit);
    hashes_[i] = kFreeEntryBit;
    rebuildFilter();
  }

  // The reserve hands out size bytes unless it declines (result false): when it is empty, or when the
  // free-region list has to be written anyway and the reserve holds 2 regions or fewer.
  bool reserveAllocate(std::uint32_t size, bool listDirty, T* result) {
    std::uint32_t r = reserveCount();
    if (r == 0 || (listDirty && r <= 2)) return false;
    std::uint32_t i = 0;
    while (i < r && reserveAt(i).size < size) ++i;
    if (i == r) return false;
    FreeRegion<T> found = reserveAt(i);
    std::uint32_t rest = found.size - size;
    if (rest < kMaxSlack + 1) {
      for (std::uint32_t k = i; k + 1 < r; ++k) setReserveAt(k, reserveAt(k + 1));
      setReserveAt(r - 1, FreeRegion<T>{0, 0});
      setReserveCount(r - 1);
    } else {
      FreeRegion<T> remainder{rest, static_cast<T>(found.address + size)};
      std::uint32_t j = 0;
      while (j < i && reserveAt(j).size <= rest) ++j;
      for (std::uint32_t k = i; k > j; --k) setReserveAt(k, reserveAt(k - 1));
      setReserveAt(j, remainder);
    }
    dirty = true;
    *result = found.address;
    return true;
  }

  // The reserve takes a region back unless it declines: when it is full, or when the free-region list has to be
  // written anyway and the reserve already holds 4 regions or more.
  bool reserveTakeBack(std::uint32_t size, T regionAddress, bool listDirty) {
    std::uint32_t r = reserveCount();
    if (r >= kReserveSlots || (listDirty && r >= 4)) return false;
    std::uint32_t j = 0;
    while (j < r && reserveAt(j).size <= size) ++j;
    for (std::uint32_t k = r; k > j; --k) setReserveAt(k, reserveAt(k - 1));
    setReserveAt(j, FreeRegion<T>{size, regionAddress});
    setReserveCount(r + 1);
    dirty = true;
    return true;
  }

  // Appends a region at the end of the reserve (a created bucket taking the list's largest regions).
  void appendReserve(FreeRegion<T> r) {
    std::uint32_t n = reserveCount();
    setReserveAt(n, r);
    setReserveCount(n + 1);
  }

  T address;
  std::uint32_t capacity;
  bool dirty = false;
  bool discard = false;
  // The image differs from the bytes on disk: reading it in cleared padding of the 64-bit head that was not zero.
  bool padCleared = false;
  std::int32_t cursor = -1;

 private:
  std::uint8_t* reservePlace(std::uint32_t i) {
    return image_.data() + Layout::kBucketReserve + std::size_t(i) * Layout::kRegionSize;
  }
  const std::uint8_t* reservePlace(std::uint32_t i) const {
    return image_.data() + Layout::kBucketReserve + std::size_t(i) * Layout::kRegionSize;
  }

  void addToFilter(std::uint32_t hash) {
    if ((hash & kFreeEntryBit) == 0) filter_.add(hash);
  }
  void rebuildFilter() {
    filter_.clear();
    for (std::uint32_t k = 0; k < capacity; ++k) addToFilter(hashes_[k]);
  }

  std::vector<std::uint8_t> image_;
  HashFilter filter_;  // the hashes of the occupied entries
  // The hash word of every entry, kept beside the image so that a lookup scans 4 bytes per entry.
  std::vector<std::uint32_t> hashes_;
};

}  // namespace vanto::filedb
