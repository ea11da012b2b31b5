// A list of free regions with a place in the file: the main list after the header, or a spilled part of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filedb/disk_layout.h"
#include "filedb/free_region.h"

namespace vanto::filedb {

template <class T>
class BlockList {
 public:
  using Layout = DiskLayout<T>;

  BlockList(std::uint32_t placeCount, T address) : capacity(placeCount), entries(placeCount), listAddress(address) {}
  virtual ~BlockList() = default;

  // Bytes of the list on disk: head and every place.
  static std::uint32_t bytesFor(std::uint32_t places) { return Layout::kListHeadSize + places * Layout::kRegionSize; }
  std::uint32_t bytes() const { return bytesFor(capacity); }

  void encode(std::uint8_t* out) const {
    std::memset(out, 0, bytes());
    store32(out, capacity);
    store32(out + Layout::kListCount, count);
    storeAddress<T>(out + Layout::kListLink, link);
    for (std::uint32_t i = 0; i < capacity; ++i) {
      std::uint8_t* p = out + Layout::kListHeadSize + std::size_t(i) * Layout::kRegionSize;
      store32(p, entries[i].size);
      storeAddress<T>(p + Layout::kRegionAddress, entries[i].address);
    }
  }

  // Takes count, link and the places from an image of bytes() bytes whose capacity field was checked.
  void decode(const std::uint8_t* in) {
    count = load32(in + Layout::kListCount);
    link = loadAddress<T>(in + Layout::kListLink);
    for (std::uint32_t i = 0; i < capacity; ++i) {
      const std::uint8_t* p = in + Layout::kListHeadSize + std::size_t(i) * Layout::kRegionSize;
      entries[i] = FreeRegion<T>{load32(p), loadAddress<T>(p + Layout::kRegionAddress)};
    }
  }

  // Removes entry i: the later entries move down and the freed last place is zeroed.
  void removeAt(std::uint32_t i) {
    std::copy(entries.begin() + i + 1, entries.begin() + count, entries.begin() + i);
    entries[count - 1] = FreeRegion<T>{};
    --count;
  }

  // Puts r where entry i was, moved down in front of the first earlier entry whose size is above r's.
  void replaceAndSink(std::uint32_t i, FreeRegion<T> r) {
    const std::uint32_t j = firstAbove(i, r.size);
    std::copy_backward(entries.begin() + j, entries.begin() + i, entries.begin() + i + 1);
    entries[j] = r;
  }

  // Inserts r after every entry of the same size or smaller; the caller made sure a place is left.
  void insertSorted(FreeRegion<T> r) {
    const std::uint32_t j = firstAbove(count, r.size);
    std::copy_backward(entries.begin() + j, entries.begin() + count, entries.begin() + count + 1);
    entries[j] = r;
    ++count;
  }

  // The first of entries 0 to end-1 whose size is above size (end when none is).
  std::uint32_t firstAbove(std::uint32_t end, std::uint32_t size) const {
    return static_cast<std::uint32_t>(
        std::upper_bound(entries.begin(), entries.begin() + end, size,
                         [](std::uint32_t v, const FreeRegion<T>& r) { return v < r.size; }) -
        entries.begin());
  }

  std::uint32_t capacity;
  std::uint32_t count = 0;
  T link = 0;
  std::vector<FreeRegion<T>> entries;
  T listAddress;
  bool dirty = false;
};

}  // namespace vanto::filedb
