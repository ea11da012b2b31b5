// The in-memory image of the bucket directory: 2^depth bucket addresses, indexed by the top depth bits of a hash.
//
// An opened file's directory is read a part at a time, as its entries are first needed: a fetch reads the part
// that holds its entry, and anything that walks or changes the directory reads the rest first. Opening a file to
// fetch a few records so reads a few KiB of a directory of up to some MiB, and the array is not filled in advance.
#pragma once

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace vanto::filedb {

// Leaves new elements uninitialised: every directory entry is set (read from the file or written) before use.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
struct BucketDirectory {
  // Entries are read from the file in parts of this many bytes.
  static constexpr std::uint32_t kPartBytes = 4096;
  static constexpr std::uint32_t kPartEntries = kPartBytes / sizeof(T);

  std::uint32_t byteSize = 0;
  std::uint32_t depth = 0;
  std::uint32_t entryCount = 0;
  T address = 0;
  std::vector<T, UninitialisedAllocator<T>> entries;
  bool dirty = false;
  // Parts not read from the file yet (1 each); unread counts them. A new or fully read directory has none.
  std::vector<std::uint8_t> partUnread;
  std::uint32_t unread = 0;

  // The entry that serves a 31-bit hash.
  std::uint32_t indexOf(std::uint32_t hash) const { return depth == 0 ? 0 : hash >> (31 - depth); }
  // True when entry i holds what the file holds (or what changed it since).
  bool holds(std::uint32_t i) const { return unread == 0 || !partUnread[i / kPartEntries]; }
};

}  // namespace vanto::filedb
