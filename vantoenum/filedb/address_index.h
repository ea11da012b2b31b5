// A map from bucket address to cache slot: open addressing with linear probing over a power-of-two table kept at
// most half full (it doubles as buckets enter the cache). Address 0 marks an empty place (no bucket lies in the
// header block).
#pragma once

#include <cstdint>
#include <vector>

namespace vanto::filedb {

template <class T>
class AddressIndex {
 public:
  explicit AddressIndex(std::size_t expected = 32) {
    std::size_t size = 16;
    while (size < 2 * expected) size <<= 1;
    places_.assign(size, Place{});
    mask_ = size - 1;
  }

  // The slot of address, -1 when it is not there.
  std::int32_t find(T address) const {
    for (std::size_t i = place(address);; i = (i + 1) & mask_) {
      if (places_[i].address == address) return places_[i].slot;
      if (places_[i].address == 0) return -1;
    }
  }

  void set(T address, std::int32_t slot) {
    if (2 * (count_ + 1) > places_.size()) grow();
    std::size_t i = place(address);
    while (places_[i].address != 0 && places_[i].address != address) i = (i + 1) & mask_;
    if (places_[i].address == 0) ++count_;
    places_[i] = Place{address, slot};
  }

  void erase(T address) {
    std::size_t i = place(address);
    while (places_[i].address != address) {
      if (places_[i].address == 0) return;
      i = (i + 1) & mask_;
    }
    // Shift later members of the probe run back so that no search stops early at the hole.
    for (std::size_t j = (i + 1) & mask_; places_[j].address != 0; j = (j + 1) & mask_) {
      const std::size_t home = place(places_[j].address);
      const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
      if (movable) {
        places_[i] = places_[j];
        i = j;
      }
    }
    places_[i] = Place{};
    --count_;
  }

 private:
  // Address and slot side by side: a search reads one cache line.
  struct Place {
    T address = 0;
    std::int32_t slot = -1;
  };

  void grow() {
    std::vector<Place> old;
    old.swap(places_);
    places_.assign(old.size() * 2, Place{});
    mask_ = places_.size() - 1;
    count_ = 0;
    for (const Place& p : old)
      if (p.address != 0) set(p.address, p.slot);
  }

  std::size_t place(T address) const {
    std::uint64_t h = std::uint64_t(address) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & mask_;
  }

  std::vector<Place> places_;
  std::size_t mask_;
  std::size_t count_ = 0;
};

}  // namespace vanto::filedb
