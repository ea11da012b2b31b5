// Recovery in four steps: choose the variant and block size (from the header, or by trying each on the first
// part of the file), find the buckets (where the directory leads when every entry of it can be read, else at every
// byte offset of the file), decide for each hash which bucket holds its live entries (the directory where it can
// be read, else the deepest and latest bucket that covers it), and store the records of those entries, in hash
// order, into a new file through the engine.
#include "filedb/recovery.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "filedb/bucket_search.h"
#include "filedb/disk_layout.h"
#include "filedb/file_db.h"
#include "filedb/hash_functions.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/mapped_view.h"

namespace vanto::filedb {
namespace {

using salvage::BucketScanner;
using salvage::EntryState;
using salvage::FoundBucket;
using salvage::FoundEntry;
using salvage::topBits;

// Block sizes that are tried when the header does not give one, and the largest that a header is believed: up to
// this, and never beyond the file. Larger ones (the format allows them, the engine's users do not make them, and a
// damaged header must not make the new file's blocks and bucket cache huge) only from the options.
constexpr std::uint32_t kLargestTriedBlockSize = 1u << 16;
constexpr std::uint32_t kLargestAskedBlockSize = 1u << 24;
// The part of the file on which each candidate variant and block size is tried.
constexpr std::uint64_t kTrialBytes = 8u << 20;
template <class T>
bool plausibleBlockSize(std::uint32_t b, std::uint32_t largest) {
  return b >= DiskLayout<T>::kMinBlockSize && b <= largest && (b & (b - 1)) == 0;
}

// Variant and block size: what the header and the options say, the rest found by trying.
struct FileShape {
  std::uint32_t offsetBits = 0;
  std::uint32_t blockSize = 0;
  bool headerIntact = false;
};

template <class T>
std::uint64_t trialScore(const std::uint8_t* bytes, std::uint64_t size, std::uint32_t blockSize, bool legacyOnly) {
  BucketScanner<T> scanner(bytes, size, blockSize, legacyOnly);
  scanner.scan(std::min<std::uint64_t>(size, kTrialBytes), {}, true);
  return scanner.validEntries;
}

std::uint32_t headerMagic(const std::uint8_t* bytes, std::uint64_t size) { return size >= 4 ? load32(bytes) : 0; }

bool chooseLayout(const std::uint8_t* bytes, std::uint64_t size, const RecoveryOptions& options, FileShape* layout,
                  std::string* problem) {
  const std::uint32_t magic = headerMagic(bytes, size);
  std::uint32_t headerBits = 0;
  if (magic == DiskLayout<std::uint32_t>::kMagic) headerBits = 32;
  if (magic == DiskLayout<std::uint64_t>::kMagic) headerBits = 64;
  if ((magic == DiskLayout<std::uint32_t>::kMagicSwapped || magic == DiskLayout<std::uint64_t>::kMagicSwapped) &&
      options.offsetBits == 0) {
    *problem = "the file was written in the other byte order, which recovery does not read";
    return false;
  }
  std::uint32_t headerBlock = 0;
  if (headerBits != 0 && size >= 8) {
    const std::uint32_t b = load32(bytes + 4);
    if (headerBits == 32 ? plausibleBlockSize<std::uint32_t>(b, kLargestTriedBlockSize)
                         : plausibleBlockSize<std::uint64_t>(b, kLargestTriedBlockSize))
      headerBlock = b;
  }
  std::uint32_t bits = options.offsetBits != 0 ? options.offsetBits : headerBits;
  std::uint32_t block = options.blockSize != 0 ? options.blockSize : (bits == headerBits ? headerBlock : 0);
  layout->headerIntact = headerBits != 0 && bits == headerBits && headerBlock != 0 && block == headerBlock;
  if (bits != 0 && block != 0) {
    if (bits == 32 ? !plausibleBlockSize<std::uint32_t>(block, kLargestAskedBlockSize)
                   : !plausibleBlockSize<std::uint64_t>(block, kLargestAskedBlockSize)) {
      *problem = "block size " + std::to_string(block) + " is no power of two the variant allows";
      return false;
    }
    layout->offsetBits = bits;
    layout->blockSize = block;
    return true;
  }
  std::uint64_t bestScore = 0;
  for (std::uint32_t tryBits : {32u, 64u}) {
    if (bits != 0 && tryBits != bits) continue;
    const std::uint32_t least =
        tryBits == 32 ? DiskLayout<std::uint32_t>::kMinBlockSize : DiskLayout<std::uint64_t>::kMinBlockSize;
    for (std::uint32_t b = least; b <= kLargestTriedBlockSize && b <= size; b *= 2) {
      if (block != 0 && b != block) continue;
      const std::uint64_t score = tryBits == 32 ? trialScore<std::uint32_t>(bytes, size, b, options.legacyHashOnly)
                                                : trialScore<std::uint64_t>(bytes, size, b, options.legacyHashOnly);
      if (score > bestScore) {
        bestScore = score;
        layout->offsetBits = tryBits;
        layout->blockSize = b;
      }
    }
  }
  if (bestScore == 0) {
    *problem = "no bucket with a record was found under any variant and block size";
    return false;
  }
  return true;
}

// What decides a hash: a bucket (its index), a bucket that was lost, or nothing the directory can tell.
constexpr std::int64_t kLostBucket = -2;
constexpr std::int64_t kNoDecision = -1;

template <class T>
class Recoverer {
 public:
  using L = DiskLayout<T>;

  Recoverer(const std::uint8_t* bytes, std::uint64_t size, const FileShape& layout, const RecoveryOptions& options,
            RecoverySummary& summary)
      : bytes_(bytes),
        size_(size),
        layout_(layout),
        options_(options),
        summary_(summary),
        scanner_(bytes, size, layout.blockSize, options.legacyHashOnly) {}

  void run(const std::u16string& out) {
    // Where every directory entry leads to a bucket that is one (or to a place that is none: a lost bucket), the
    // directory decides everything and the rest of the file holds no records to recover. Only where entries lead
    // nowhere is the whole file searched.
    if (!probeDirectory()) {
      scanner_.clear();
      byAddress_.clear();
      slots_.clear();
      summary_.directoryUsed = false;
      summary_.lostBuckets = 0;
      summary_.searched = true;
      scanner_.scan(size_, options_.progress);
      for (std::size_t i = 0; i < scanner_.buckets.size(); ++i) byAddress_[scanner_.buckets[i].address] = i;
      readDirectory();
    }
    summary_.bucketsFound = scanner_.buckets.size();
    summary_.entriesFound = scanner_.entries.size();
    if (!summary_.searched) summary_.blocksRead = summary_.bucketsFound;
    if (scanner_.bucketsWithRecords == 0) {
      summary_.problem = "no bucket with a record was found";
      return;
    }
    buildCover();
    classify();
    write(out);
  }

 private:
  // Looks for buckets where the directory leads; true when that decides every directory entry.
  bool probeDirectory() {
    const Directory dir = directoryPlace();
    if (dir.count == 0) return false;
    for (std::uint64_t s = 0; s < dir.count; ++s) {
      const std::uint64_t a = loadAddress<T>(bytes_ + dir.address + s * L::kAddressSize);
      if (byAddress_.count(a) == 0 && scanner_.probe(a)) byAddress_[a] = scanner_.buckets.size() - 1;
    }
    readDirectory();
    return summary_.directoryUsed &&
           std::find(slots_.begin(), slots_.end(), kNoDecision) == slots_.end();
  }

  struct Directory {
    std::uint64_t address = 0;
    std::uint64_t count = 0;  // 0: there is no directory that can be read
    std::uint32_t depth = 0;
  };

  // Where the header says the directory lies, when that is a place inside the file of the right size.
  Directory directoryPlace() const {
    Directory dir;
    if (!layout_.headerIntact || size_ < L::kHeaderSize) return dir;
    const std::uint64_t address = loadAddress<T>(bytes_ + L::kHeaderDirAddress);
    const std::uint32_t bytes = load32(bytes_ + L::kHeaderDirSize);
    const std::uint32_t depth = load32(bytes_ + L::kHeaderDepth);
    if (depth > L::kMaxDepth || bytes != (std::uint64_t(1) << depth) * L::kAddressSize ||
        address < layout_.blockSize || address > size_ || bytes > size_ - address)
      return dir;
    dir.address = address;
    dir.count = std::uint64_t(1) << depth;
    dir.depth = depth;
    return dir;
  }

  void readDirectory() {
    const Directory dir = directoryPlace();
    if (dir.count == 0) return;
    const std::uint64_t address = dir.address, count = dir.count;
    const std::uint32_t depth = dir.depth;
    depth_ = depth;
    summary_.directoryUsed = true;
    const std::uint64_t image = L::kBucketHeadSize + std::uint64_t((layout_.blockSize - L::kBucketHeadSize) / L::kEntrySize) * L::kEntrySize;
    slots_.resize(count);
    std::vector<std::uint64_t> lost;
    for (std::uint64_t s = 0; s < count; ++s) {
      const std::uint64_t a = loadAddress<T>(bytes_ + address + s * L::kAddressSize);
      auto it = byAddress_.find(a);
      if (it != byAddress_.end()) {
        const FoundBucket& b = scanner_.buckets[it->second];
        const std::uint32_t l = b.depth;
        if (l <= depth && (!b.hasPrefix || b.prefix == (l == 0 ? 0 : std::uint32_t(s >> (depth - l))))) {
          slots_[s] = static_cast<std::int64_t>(it->second);
          continue;
        }
      }
      // An address where a bucket could lie, but none reads as the one this entry needs: that bucket is lost.
      // Anything else (zeros, an address outside the file) is a damaged directory entry.
      if (a >= layout_.blockSize && a <= size_ && image <= size_ - a) {
        slots_[s] = kLostBucket;
        lost.push_back(a);
      } else {
        slots_[s] = kNoDecision;
      }
    }
    std::sort(lost.begin(), lost.end());
    summary_.lostBuckets = std::unique(lost.begin(), lost.end()) - lost.begin();
  }

  static std::uint64_t coverKey(std::uint32_t depth, std::uint32_t prefix) {
    return (std::uint64_t(depth) << 32) | prefix;
  }

  // For every (depth, prefix), the latest bucket of that range; the depths that occur, deepest first.
  void buildCover() {
    for (std::size_t i = 0; i < scanner_.buckets.size(); ++i) {
      const FoundBucket& b = scanner_.buckets[i];
      if (!b.hasPrefix) continue;
      auto [it, fresh] = cover_.emplace(coverKey(b.depth, b.prefix), i);
      if (!fresh && scanner_.buckets[it->second].address < b.address) it->second = i;
      if (std::find(depths_.begin(), depths_.end(), b.depth) == depths_.end()) depths_.push_back(b.depth);
    }
    std::sort(depths_.rbegin(), depths_.rend());
    for (std::size_t i = 0; i < scanner_.buckets.size(); ++i) {
      const FoundBucket& b = scanner_.buckets[i];
      if (b.hasPrefix) prefixesAt_[b.depth].push_back(b.prefix);
    }
    for (auto& [depth, prefixes] : prefixesAt_) std::sort(prefixes.begin(), prefixes.end());
  }

  // True when a deeper bucket covers part of this bucket's hashes: a split replaced it.
  bool wasSplit(const FoundBucket& b) const {
    if (!b.hasPrefix) return false;
    for (const auto& [depth, prefixes] : prefixesAt_) {
      if (depth <= b.depth) continue;
      const std::uint64_t low = std::uint64_t(b.prefix) << (depth - b.depth);
      const std::uint64_t high = std::uint64_t(b.prefix + 1) << (depth - b.depth);
      auto it = std::lower_bound(prefixes.begin(), prefixes.end(), low);
      if (it != prefixes.end() && *it < high) return true;
    }
    return false;
  }

  // The bucket that holds the live entry of a hash; directory says whether the directory decided it.
  std::int64_t decider(std::uint32_t hash, bool* byDirectory) const {
    *byDirectory = false;
    if (!slots_.empty()) {
      const std::int64_t s = slots_[topBits(hash, depth_)];
      if (s != kNoDecision) {
        *byDirectory = true;
        return s;
      }
    }
    for (std::uint32_t d : depths_) {
      auto it = cover_.find(coverKey(d, topBits(hash, d)));
      if (it != cover_.end()) return static_cast<std::int64_t>(it->second);
    }
    return kNoDecision;
  }

  bool decidesOwnRange(std::size_t index) const {
    const FoundBucket& b = scanner_.buckets[index];
    if (!b.hasPrefix) return false;
    bool byDirectory = false;
    return decider(b.depth == 0 ? 0 : b.prefix << (31 - b.depth), &byDirectory) == std::int64_t(index);
  }

  bool isStatistics(const FoundEntry& e) const {
    return e.keyLength == sizeof kStatisticsKey &&
           std::memcmp(bytes_ + e.record, kStatisticsKey, sizeof kStatisticsKey) == 0;
  }

  // Which entries may give a record: those of the bucket that decides their hash (checked later, in hash order,
  // when their records are read anyway), and without the directory those of other buckets, to compare. Entries of
  // a bucket that decides its own range but not theirs are checked here, for the count of what was dropped.
  void classify() {
    for (std::size_t i = 0; i < scanner_.buckets.size(); ++i) {
      const FoundBucket& b = scanner_.buckets[i];
      const bool live = decidesOwnRange(i);
      const bool split = wasSplit(b);
      if (!live && b.entryCount > 0) ++summary_.staleBuckets;
      for (std::size_t k = b.firstEntry; k < b.firstEntry + b.entryCount; ++k) {
        FoundEntry& e = scanner_.entries[k];
        bool byDirectory = false;
        const std::int64_t d = e.state == EntryState::Misplaced ? kNoDecision : decider(e.hash, &byDirectory);
        if (d == std::int64_t(i)) {
          // A block that a split replaced decides only where the buckets the split made were lost: what it holds
          // there may have been removed or replaced since.
          candidates_.push_back({k, true, !byDirectory && split});
          continue;
        }
        if (live) scanner_.check(e);
        if (live && e.state != EntryState::Valid) {
          countDropped(e);
          continue;
        }
        ++summary_.staleEntries;
        if (!byDirectory && e.state != EntryState::Misplaced) candidates_.push_back({k, false, false});
      }
    }
  }

  void countDropped(const FoundEntry& e) {
    if (e.state == EntryState::Outside)
      ++summary_.dropped.recordOutside;
    else if (e.state == EntryState::Mismatch)
      ++summary_.dropped.keyMismatch;
    else
      ++summary_.dropped.misplaced;
  }

  struct Candidate {
    std::size_t entry;
    bool kept;
    bool fromSplitBlock;
  };

  std::string_view keyOf(const FoundEntry& e) const {
    return {reinterpret_cast<const char*>(bytes_ + e.record), e.keyLength};
  }
  static bool sameRecord(const FoundEntry& a, const FoundEntry& b) {
    return a.record == b.record && a.keyLength == b.keyLength && a.valueLength == b.valueLength;
  }
  bool sameValue(const FoundEntry& a, const FoundEntry& b) const {
    return a.valueLength == b.valueLength &&
           std::memcmp(bytes_ + a.record + a.keyLength, bytes_ + b.record + b.keyLength, a.valueLength) == 0;
  }

  // Takes the candidates in hash order (which fills the new file's buckets one after the other, and reads the
  // damaged file's records once, in that order): checks them, keeps one record of each key, and hands it to
  // store. Key bytes are compared only among valid entries of one hash, so nothing outside the file is read.
  template <class F>
  bool choose(F&& store) {
    auto& entries = scanner_.entries;
    std::sort(candidates_.begin(), candidates_.end(), [&](const Candidate& x, const Candidate& y) {
      const FoundEntry &a = entries[x.entry], &b = entries[y.entry];
      if (a.hash != b.hash) return a.hash < b.hash;
      if (x.kept != y.kept) return x.kept;
      return a.record > b.record;
    });
    std::vector<std::size_t> run;
    for (std::size_t i = 0; i < candidates_.size();) {
      std::size_t j = i;
      run.clear();
      for (; j < candidates_.size() && entries[candidates_[j].entry].hash == entries[candidates_[i].entry].hash; ++j) {
        FoundEntry& e = entries[candidates_[j].entry];
        scanner_.check(e);
        if (e.state != EntryState::Valid) {
          if (candidates_[j].kept) countDropped(e);
          continue;
        }
        if (!isStatistics(e)) run.push_back(j);
      }
      // Kept entries come first in the run: the first of each key is the one that stays.
      for (std::size_t a = 0; a < run.size(); ++a) {
        if (run[a] == SIZE_MAX) continue;
        const Candidate& first = candidates_[run[a]];
        const FoundEntry& f = entries[first.entry];
        bool conflict = false;
        for (std::size_t b = a + 1; b < run.size(); ++b) {
          if (run[b] == SIZE_MAX) continue;
          const FoundEntry& other = entries[candidates_[run[b]].entry];
          if (other.keyLength != f.keyLength || keyOf(other) != keyOf(f)) continue;
          if (!sameRecord(other, f) && !sameValue(other, f)) {
            conflict = true;
            if (candidates_[run[b]].kept && first.kept) ++summary_.dropped.rivals;
          }
          run[b] = SIZE_MAX;
        }
        if (!first.kept) continue;  // only blocks left behind hold the key: removed since
        if (conflict) {
          ++summary_.conflicts;
          listPossiblyStale(f);
        } else if (first.fromSplitBlock) {
          ++summary_.fromSplitBlocks;
          listPossiblyStale(f);
        }
        if (!store(f)) return false;
      }
      i = j;
    }
    return true;
  }

  void listPossiblyStale(const FoundEntry& e) {
    if (summary_.possiblyStale.size() < options_.maxListed)
      summary_.possiblyStale.emplace_back(keyOf(e));
    else
      ++summary_.possiblyStaleUnlisted;
  }

  void write(const std::u16string& out) {
    const std::u16string partial = out + u".partial";
    if (platform::pathExists(out)) {
      summary_.problem = "the output file exists already";
      return;
    }
    if (platform::pathExists(partial)) {
      summary_.problem = "the file beside the output (.partial) is in the way";
      return;
    }
    bool ok = false;
    {
      FileDB<T> db(layout_.blockSize);
      if (!db.open(partial, CreateNew, false)) {
        summary_.problem = "the output file cannot be created";
        return;
      }
      std::uint64_t done = 0;
      ok = choose([&](const FoundEntry& e) {
        // The key's hash is computed by the store, under the new file's mode; none is needed before.
        KeyData<T> k;
        k.keyBytes = bytes_ + e.record;
        k.keyLength = e.keyLength;
        k.setValue(bytes_ + e.record + e.keyLength, e.valueLength);
        if (!db.store(k, true)) return false;
        ++summary_.recordsRecovered;
        summary_.recordBytes += std::uint64_t(e.keyLength) + e.valueLength;
        ++(e.mode == CurrentHash ? summary_.currentHashRecords : summary_.legacyHashRecords);
        if (options_.progress && ++done % 4096 == 0) options_.progress("records", done, candidates_.size());
        return true;
      });
      const bool committed = ok && db.commit();
      const bool closed = db.close(true);
      ok = ok && committed && closed;
      if (!ok) summary_.problem = "writing the output file failed";
    }
    if (ok && !platform::movePath(partial, out)) {
      summary_.problem = "the output file cannot be renamed into place";
      ok = false;
    }
    if (!ok) {
      platform::removeFile(partial);
      summary_.recordsRecovered = summary_.recordBytes = 0;
      summary_.currentHashRecords = summary_.legacyHashRecords = 0;
      return;
    }
    summary_.written = true;
  }

  const std::uint8_t* bytes_;
  std::uint64_t size_;
  FileShape layout_;
  const RecoveryOptions& options_;
  RecoverySummary& summary_;
  BucketScanner<T> scanner_;
  std::unordered_map<std::uint64_t, std::size_t> byAddress_;
  std::uint32_t depth_ = 0;
  std::vector<std::int64_t> slots_;  // per directory entry: a bucket index, kLostBucket or kNoDecision
  std::unordered_map<std::uint64_t, std::size_t> cover_;
  std::vector<std::uint32_t> depths_;
  std::map<std::uint32_t, std::vector<std::uint32_t>> prefixesAt_;  // prefixes of the buckets of each depth
  std::vector<Candidate> candidates_;
};

}  // namespace

RecoverySummary recoverDatabaseBytes(const std::uint8_t* bytes, std::uint64_t size, const std::u16string& out,
                                     const RecoveryOptions& options) {
  RecoverySummary summary;
  summary.opened = true;
  summary.fileBytes = size;
  if (platform::pathExists(out)) {
    summary.problem = "the output file exists already";
    return summary;
  }
  FileShape layout;
  if (!chooseLayout(bytes, size, options, &layout, &summary.problem)) return summary;
  summary.offsetBits = layout.offsetBits;
  summary.blockSize = layout.blockSize;
  summary.headerIntact = layout.headerIntact;
  summary.blocksRead = (size + layout.blockSize - 1) / layout.blockSize;
  if (layout.offsetBits == 32)
    Recoverer<std::uint32_t>(bytes, size, layout, options, summary).run(out);
  else
    Recoverer<std::uint64_t>(bytes, size, layout, options, summary).run(out);
  return summary;
}

RecoverySummary recoverDatabaseFile(const std::u16string& damaged, const std::u16string& out,
                                    const RecoveryOptions& options) {
  RecoverySummary summary;
  platform::File file;
  std::uint64_t size = 0;
  if (!file.open(damaged, platform::FileAccess::Read, platform::FileCreation::OpenExisting) || !file.size(&size)) {
    summary.problem = "the file cannot be opened for reading";
    return summary;
  }
  if (size == 0) {
    summary.opened = true;
    summary.problem = "the file is empty";
    return summary;
  }
  // A read-only view where the address space allows one, else a copy in memory.
  platform::MappedView view;
  std::vector<std::uint8_t> copy;
  const std::uint8_t* bytes = nullptr;
  if (view.map(file, size, false) && view.reach() >= size) {
    bytes = view.data();
  } else {
    std::size_t got = 0;
    if (size > std::uint64_t(SIZE_MAX) / 2) {
      summary.problem = "the file is too large to be read into memory";
      return summary;
    }
    try {
      copy.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      summary.problem = "the file is too large to be read into memory";
      return summary;
    }
    if (!file.readAt(0, copy.data(), copy.size(), &got) || got != copy.size()) {
      summary.problem = "the file cannot be read";
      return summary;
    }
    bytes = copy.data();
  }
  return recoverDatabaseBytes(bytes, size, out, options);
}

}  // namespace vanto::filedb
