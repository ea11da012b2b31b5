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
    addresses_.assign(size, 0);
    slots_.assign(size, -1);
    mask_ = size - 1;
  }

  // The slot of address, -1 when it is not there.
  std::int32_t find(T address) const {
    for (std::size_t i = place(address);; i = (i + 1) & mask_) {
      if (addresses_[i] == address) return slots_[i];
      if (addresses_[i] == 0) return -1;
    }
  }

  void set(T address, std::int32_t slot) {
    if (2 * (count_ + 1) > addresses_.size()) grow();
    std::size_t i = place(address);
    while (addresses_[i] != 0 && addresses_[i] != address) i = (i + 1) & mask_;
    if (addresses_[i] == 0) ++count_;
    addresses_[i] = address;
    slots_[i] = slot;
  }

  void erase(T address) {
    std::size_t i = place(address);
    while (addresses_[i] != address) {
      if (addresses_[i] == 0) return;
      i = (i + 1) & mask_;
    }
    // Shift later members of the probe run back so that no search stops early at the hole.
    for (std::size_t j = (i + 1) & mask_; addresses_[j] != 0; j = (j + 1) & mask_) {
      const std::size_t home = place(addresses_[j]);
      const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
      if (movable) {
        addresses_[i] = addresses_[j];
        slots_[i] = slots_[j];
        i = j;
      }
    }
    addresses_[i] = 0;
    slots_[i] = -1;
    --count_;
  }

 private:
  void grow() {
    std::vector<T> addresses;
    std::vector<std::int32_t> slots;
    addresses.swap(addresses_);
    slots.swap(slots_);
    addresses_.assign(addresses.size() * 2, 0);
    slots_.assign(addresses.size() * 2, -1);
    mask_ = addresses_.size() - 1;
    count_ = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i)
      if (addresses[i] != 0) set(addresses[i], slots[i]);
  }

  std::size_t place(T address) const {
    std::uint64_t h = std::uint64_t(address) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & mask_;
  }

  std::vector<T> addresses_;
  std::vector<std::int32_t> slots_;
  std::size_t mask_;
  std::size_t count_ = 0;
};

}  // namespace vanto::filedb
