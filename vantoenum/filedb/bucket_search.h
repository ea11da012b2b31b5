// The search for buckets in the raw bytes of a database file, for recovery: which places read as buckets of one
// variant and block size, and which of their entries hold a record whose key gives the entry's hash. Nothing of
// the bytes is trusted: every place and record is checked against the size of the bytes before it is read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filedb/disk_layout.h"
#include "filedb/hash_functions.h"
#include "filedb/recovery.h"

namespace vanto::filedb::salvage {

// Work that bytes made to look like buckets everywhere could make endless, bounded by the bytes searched: entry
// words looked at while telling buckets (beyond this the search keeps to places at multiples of the block size),
// and key bytes hashed (beyond this entries count as not matching). Sound and damaged files stay far below both.
constexpr std::uint64_t kEntryWordsPerByte = 4;
constexpr std::uint64_t kHashedBytesPerByte = 16;
constexpr std::uint64_t kWorkAllowance = 1u << 20;

// Entries are checked when they matter: one of each place is enough to tell a bucket, the others wait until it is
// known whether their bucket decides (the blocks that splits left behind are most of a file's buckets).
enum class EntryState : std::uint8_t { Unchecked, Valid, Outside, Mismatch, Misplaced };

struct FoundEntry {
  std::uint64_t record;  // address of the key bytes
  std::uint32_t hash;
  std::uint32_t keyLength;
  std::uint32_t valueLength;
  std::uint32_t bucket;
  std::uint8_t prefix[4];
  EntryState state;
  std::uint8_t mode;  // the hash mode under which the key gives the hash
};

struct FoundBucket {
  std::uint64_t address;
  std::uint32_t depth;
  std::uint32_t prefix = 0;  // the top depth bits of its entries' hashes, when known
  bool hasPrefix = false;    // an empty bucket of depth above 0 covers no hash that can be told
  std::size_t firstEntry;
  std::size_t entryCount = 0;
};

inline std::uint32_t topBits(std::uint32_t hash, std::uint32_t bits) { return bits == 0 ? 0 : hash >> (31 - bits); }

// Finds the buckets of one variant and block size in the raw bytes.
template <class T>
class BucketScanner {
 public:
  using Layout = DiskLayout<T>;

  BucketScanner(const std::uint8_t* bytes, std::uint64_t size, std::uint32_t blockSize, bool legacyOnly)
      : bytes_(bytes),
        size_(size),
        blockSize_(blockSize),
        capacity_((blockSize - Layout::kBucketHeadSize) / Layout::kEntrySize),
        image_(Layout::kBucketHeadSize + std::uint64_t(capacity_) * Layout::kEntrySize),
        legacyOnly_(legacyOnly),
        hashBudget_(kHashedBytesPerByte * size + kWorkAllowance) {}

  // Searches bucket starts from the first block on up to `end` (exclusive).
  // With checkAll every entry is checked at once, and validEntries counts the valid ones (to compare layouts).
  void scan(std::uint64_t end, const RecoveryProgress& progress, bool checkAll = false) {
    checkAll_ = checkAll;
    if (size_ < image_ || capacity_ == 0) return;
    end = std::min(end, size_ - image_ + 1);
    wordBudget_ = kEntryWordsPerByte * end + kWorkAllowance;
    const std::uint64_t step = std::uint64_t(blockSize_) * 256;
    std::uint64_t nextReport = step;
    for (std::uint64_t at = blockSize_; at < end;) {
      if (progress && at >= nextReport) {
        progress("blocks", at / blockSize_, (size_ + blockSize_ - 1) / blockSize_);
        nextReport += step;
      }
      if (wordBudget_ == 0) {
        const std::uint64_t aligned = (at + blockSize_ - 1) / blockSize_ * blockSize_;
        if (aligned >= end) break;
        tryBucket(aligned);
        at = aligned + blockSize_;
        continue;
      }
      // A head starts with a reserve count of at most 6: its bytes 1 to 3 are zero. A non-zero byte 3 rules out
      // this place and the two after it (byte 3 is their byte 2 and byte 1).
      if (bytes_[at + 3] != 0) {
        at += 3;
        continue;
      }
      tryBucket(at);
      ++at;
    }
  }

  // Looks for a bucket at one place only (where a directory entry leads); true when one was found there.
  bool probe(std::uint64_t at) {
    if (capacity_ == 0 || at < blockSize_ || at > size_ || image_ > size_ - at) return false;
    const std::size_t before = buckets.size();
    tryBucket(at);
    return buckets.size() != before;
  }

  void clear() {
    buckets.clear();
    entries.clear();
    bucketsWithRecords = validEntries = 0;
  }

  // Checks an entry against the bytes: its record inside the file, its prefix and hash those of its key.
  void check(FoundEntry& f) {
    if (f.state != EntryState::Unchecked) return;
    const std::uint64_t length = std::uint64_t(f.keyLength) + f.valueLength;
    // Records lie after the first block (header and free-region list) and inside the file.
    if (f.keyLength == 0 || length > 0xFFFFFFFFu || f.record < blockSize_ || f.record > size_ ||
        length > size_ - f.record) {
      f.state = EntryState::Outside;
      return;
    }
    const std::uint8_t* key = bytes_ + f.record;
    std::uint8_t prefix[4] = {};
    std::memcpy(prefix, key, std::min<std::uint32_t>(f.keyLength, 4));
    f.state = EntryState::Mismatch;
    if (std::memcmp(prefix, f.prefix, 4) != 0) return;
    if (hashBudget_ < 2 * std::uint64_t(f.keyLength)) return;
    hashBudget_ -= 2 * std::uint64_t(f.keyLength);
    if (!legacyOnly_ && currentHash(key, f.keyLength) == f.hash) {
      f.state = EntryState::Valid;
      f.mode = CurrentHash;
    } else if (legacyHash(key, f.keyLength) == f.hash) {
      f.state = EntryState::Valid;
      f.mode = LegacyHash;
    }
  }

  std::vector<FoundBucket> buckets;
  std::vector<FoundEntry> entries;
  std::uint64_t bucketsWithRecords = 0;
  std::uint64_t validEntries = 0;

 private:
  void tryBucket(std::uint64_t at) {
    const std::uint8_t* p = bytes_ + at;
    if (load32(p) > kReserveSlots) return;
    const std::uint32_t depth = load32(p + Layout::kBucketLocalDepth);
    if (depth > 31) return;
    const std::uint32_t occupied = load32(p + Layout::kBucketOccupied);
    if (occupied > capacity_) return;
    // The engine leaves its marks on every bucket it writes: reserve places beyond the count are zero, and a free
    // entry is zero but for its hash word, which is the filler of its place or, once a record was removed there,
    // the free bit alone. A place that is not a bucket (most often the inside of a real bucket seen a few entries
    // off) fails these long before its entries are checked.
    static constexpr std::uint8_t kZeros[Layout::kEntrySize] = {};
    const std::uint32_t reserved = load32(p);
    if (std::memcmp(p + 4, kZeros, Layout::kBucketReserve - 4) != 0) return;
    for (std::uint32_t k = reserved; k < kReserveSlots; ++k)
      if (std::memcmp(p + Layout::kBucketReserve + std::size_t(k) * Layout::kRegionSize, kZeros, Layout::kRegionSize) != 0)
        return;
    const std::uint8_t* table = p + Layout::kBucketHeadSize;
    std::uint32_t nonFree = 0;
    for (std::uint32_t k = 0; k < capacity_; ++k) {
      if (wordBudget_ > 0) --wordBudget_;
      const std::uint8_t* e = table + std::size_t(k) * Layout::kEntrySize;
      const std::uint32_t hash = load32(e);
      if ((hash & kFreeEntryBit) == 0) {
        if (++nonFree > occupied) return;
      } else if ((hash != kFreeEntryBit && hash != ((0u - k * kFillerStep) | kFreeEntryBit)) ||
                 std::memcmp(e + 4, kZeros, Layout::kEntrySize - 4) != 0) {
        return;
      }
    }
    if (nonFree != occupied) return;

    FoundBucket bucket{at, depth, 0, false, entries.size(), 0};
    const std::uint32_t index = static_cast<std::uint32_t>(buckets.size());
    bool valid = occupied == 0;
    for (std::uint32_t k = 0; k < capacity_ && bucket.entryCount < occupied; ++k) {
      const std::uint8_t* e = table + std::size_t(k) * Layout::kEntrySize;
      if (load32(e) & kFreeEntryBit) continue;
      FoundEntry f{};
      f.hash = load32(e);
      std::memcpy(f.prefix, e + 4, 4);
      f.record = loadAddress<T>(e + Layout::kEntryAddress);
      f.keyLength = load32(e + Layout::kEntryKeyLength);
      f.valueLength = load32(e + Layout::kEntryValueLength);
      f.bucket = index;
      f.state = EntryState::Unchecked;
      if (!valid || checkAll_) {
        check(f);
        valid = valid || f.state == EntryState::Valid;
        validEntries += f.state == EntryState::Valid;
      }
      entries.push_back(f);
      ++bucket.entryCount;
    }
    if (!valid) {
      entries.resize(bucket.firstEntry);
      return;
    }
    placeBucket(bucket);
    bucketsWithRecords += occupied > 0;
    buckets.push_back(bucket);
  }

  // The range of hashes a bucket covers is given by the top bits that most of its entries share; entries outside
  // that range are misplaced.
  void placeBucket(FoundBucket& bucket) {
    if (bucket.depth == 0) {
      bucket.hasPrefix = true;
      return;
    }
    if (bucket.entryCount == 0) return;
    std::vector<std::uint32_t> prefixes;
    for (std::size_t i = bucket.firstEntry; i < bucket.firstEntry + bucket.entryCount; ++i)
      prefixes.push_back(topBits(entries[i].hash, bucket.depth));
    std::sort(prefixes.begin(), prefixes.end());
    std::size_t best = 0, bestRun = 0;
    for (std::size_t i = 0; i < prefixes.size();) {
      std::size_t j = i;
      while (j < prefixes.size() && prefixes[j] == prefixes[i]) ++j;
      if (j - i > bestRun) {
        bestRun = j - i;
        best = i;
      }
      i = j;
    }
    bucket.prefix = prefixes[best];
    bucket.hasPrefix = true;
    for (std::size_t i = bucket.firstEntry; i < bucket.firstEntry + bucket.entryCount; ++i)
      if (topBits(entries[i].hash, bucket.depth) != bucket.prefix) entries[i].state = EntryState::Misplaced;
  }

  const std::uint8_t* bytes_;
  std::uint64_t size_;
  std::uint32_t blockSize_;
  std::uint32_t capacity_;
  std::uint64_t image_;
  bool legacyOnly_;
  bool checkAll_ = false;
  std::uint64_t wordBudget_ = 0;
  std::uint64_t hashBudget_;
};

}  // namespace vanto::filedb::salvage
