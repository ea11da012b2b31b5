// Sizes and field offsets of the structures of a database file, for each variant (T = uint32_t or uint64_t).
#pragma once

#include <cstdint>

#include "platform/byte_order.h"

namespace vanto::filedb {

// Every field of the file is a little-endian 32-bit word or an address field as wide as T; files of the other
// byte order are read by reversing every word (platform::reverseWords).
inline std::uint32_t load32(const std::uint8_t* p) { return platform::loadLe32(p); }
inline void store32(std::uint8_t* p, std::uint32_t v) { platform::storeLe32(p, v); }

template <class T>
inline T loadAddress(const std::uint8_t* p) {
  return platform::loadLe<T>(p);
}

template <class T>
inline void storeAddress(std::uint8_t* p, T v) {
  platform::storeLe<T>(p, v);
}

using platform::reverseWords;

template <class T>
struct DiskLayout;

template <>
struct DiskLayout<std::uint32_t> {
  static constexpr std::uint32_t kMagic = 0x7813ABFEu;
  static constexpr std::uint32_t kMagicSwapped = 0xFEAB1378u;
  // Header: magic, B, directory address, directory size, depth, B again, bucket capacity, file size.
  static constexpr std::uint32_t kHeaderSize = 32;
  static constexpr std::uint32_t kHeaderDirAddress = 8;
  static constexpr std::uint32_t kHeaderDirSize = 12;
  static constexpr std::uint32_t kHeaderDepth = 16;
  static constexpr std::uint32_t kHeaderBlockCopy = 20;
  static constexpr std::uint32_t kHeaderCapacity = 24;
  static constexpr std::uint32_t kHeaderFileSize = 28;
  // Free-region list: head (capacity, count, link) and places (size, address).
  static constexpr std::uint32_t kListHeadSize = 12;
  static constexpr std::uint32_t kListCount = 4;
  static constexpr std::uint32_t kListLink = 8;
  static constexpr std::uint32_t kRegionSize = 8;
  static constexpr std::uint32_t kRegionAddress = 4;
  // Bucket head: reserve count, 6 reserved regions, local depth, occupied entries.
  static constexpr std::uint32_t kBucketHeadSize = 60;
  static constexpr std::uint32_t kBucketReserve = 4;
  static constexpr std::uint32_t kBucketLocalDepth = 52;
  static constexpr std::uint32_t kBucketOccupied = 56;
  // Entry: hash, key prefix, record address, key length, value length.
  static constexpr std::uint32_t kEntrySize = 20;
  static constexpr std::uint32_t kEntryAddress = 8;
  static constexpr std::uint32_t kEntryKeyLength = 12;
  static constexpr std::uint32_t kEntryValueLength = 16;
  // Directory entry.
  static constexpr std::uint32_t kAddressSize = 4;
  // Smallest block size that gives buckets room for entries.
  static constexpr std::uint32_t kMinBlockSize = 128;
  // Deepest directory whose byte size still fits the 32-bit size field.
  static constexpr std::uint32_t kMaxDepth = 29;
};

template <>
struct DiskLayout<std::uint64_t> {
  static constexpr std::uint32_t kMagic = 0x8914ABFEu;
  static constexpr std::uint32_t kMagicSwapped = 0xFEAB1489u;
  static constexpr std::uint32_t kHeaderSize = 40;
  static constexpr std::uint32_t kHeaderDirAddress = 8;
  static constexpr std::uint32_t kHeaderDirSize = 16;
  static constexpr std::uint32_t kHeaderDepth = 20;
  static constexpr std::uint32_t kHeaderBlockCopy = 24;
  static constexpr std::uint32_t kHeaderCapacity = 28;
  static constexpr std::uint32_t kHeaderFileSize = 32;
  static constexpr std::uint32_t kListHeadSize = 16;
  static constexpr std::uint32_t kListCount = 4;
  static constexpr std::uint32_t kListLink = 8;
  static constexpr std::uint32_t kRegionSize = 16;
  static constexpr std::uint32_t kRegionAddress = 8;
  static constexpr std::uint32_t kBucketHeadSize = 112;
  static constexpr std::uint32_t kBucketReserve = 8;
  static constexpr std::uint32_t kBucketLocalDepth = 104;
  static constexpr std::uint32_t kBucketOccupied = 108;
  static constexpr std::uint32_t kEntrySize = 24;
  static constexpr std::uint32_t kEntryAddress = 8;
  static constexpr std::uint32_t kEntryKeyLength = 16;
  static constexpr std::uint32_t kEntryValueLength = 20;
  static constexpr std::uint32_t kAddressSize = 8;
  // (B - 112) / 24 is 0 below 256, so the 64-bit variant creates files of at least 256-byte blocks.
  static constexpr std::uint32_t kMinBlockSize = 256;
  static constexpr std::uint32_t kMaxDepth = 28;
};

// Values shared by both variants.
constexpr std::uint32_t kReserveSlots = 6;
constexpr std::uint32_t kFreeEntryBit = 0x80000000u;
constexpr std::uint32_t kFillerStep = 608420389u;
// Slack up to this many bytes at the end of a region stays with it instead of becoming a free region.
constexpr std::uint32_t kMaxSlack = 8;

// Key of the statistics record that every file holds.
constexpr std::uint8_t kStatisticsKey[16] = {0x2F, 0x50, 0x2F, 0xFA, 0x6D, 0x85, 0x40, 0x1C,
                                             0xB6, 0x51, 0xEF, 0x83, 0x22, 0xC5, 0x9B, 0x05};

}  // namespace vanto::filedb
