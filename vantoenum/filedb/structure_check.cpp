// The structural check: one pass over the header, the free-region lists and the directory, one over the buckets
// in address order, a sweep for overlaps over every region found, and one pass over the keys of the records that
// overlap nothing. Reading only what overlaps nothing keeps the bytes read within the size of the file.
#include "filedb/structure_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filedb/disk_layout.h"
#include "filedb/hash_functions.h"
#include "platform/file.h"

namespace vanto::filedb {

namespace {

// The text has the fixed form 0x0000002a: ten characters and a terminator, which fit in 16.
std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// FNV-1a over 64 bits. checkDuplicates uses it to bring candidate equal keys together; two
// different keys may share a value, so a match there is confirmed by comparing the key bytes.
std::uint64_t fingerprint(const std::uint8_t* p, std::uint32_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

enum class Kind : std::uint8_t { Directory, Bucket, SpilledList, ListRegion, ReserveRegion, Record };

// A region of the file that some structure claims.
struct Claim {
  // Start and size together give the half-open range [start, start + size). The size has 32 bits,
  // so readBuckets rejects a record whose key and value lengths sum to more before it makes a
  // claim.
  std::uint64_t start;
  std::uint32_t size;
  Kind kind;
  std::uint32_t owner;  // bucket ordinal (bucket, reserve), record number, or list number (0 = the main list)
  std::uint32_t index;  // place in the list or the reserve
};

// One per distinct bucket address. When several runs of directory entries lead to the same
// address, readDirectory keeps the run with the lowest entries.
struct BucketInfo {
  std::uint64_t address = 0;
  std::uint32_t runStart = 0;   // first directory entry of its run
  std::uint32_t runLength = 0;  // entries in that run
};

// Filled in three steps: readBuckets sets the fields up to prefix from the bucket entry,
// sweepOverlaps sets overlapping, and readKeys sets the rest from the key bytes. The two hashes
// and the fingerprint mean something only when keyRead is true; statistics stays false for a key
// that was not read.
struct RecordInfo {
  std::uint32_t bucket;  // ordinal in the bucket table
  std::uint32_t entry;
  std::uint32_t entryHash;
  std::uint32_t keyLength;
  std::uint32_t valueLength;
  std::uint64_t address;
  std::uint8_t prefix[4];
  bool overlapping = false;
  bool keyRead = false;
  bool statistics = false;
  std::uint32_t currentHash = 0;
  std::uint32_t legacyHash = 0;
  std::uint64_t fingerprint = 0;
};

template <class T>
class Checker {
 public:
  using Layout = DiskLayout<T>;

  // facts_ refers into the caller's report, so whatever was gathered before an early return stays
  // in it.
  Checker(const StructureCheckOptions& options, StructureReport& report)
      : options_(options), report_(report), facts_(report.facts) {}

  // The order matters. The header yields the block size and limit that inside() needs; the
  // directory yields the buckets; the sweep sorts the claims and marks overlapping records before
  // readKeys relies on both; the hash mode needs the statistics flag that readKeys sets. A bad
  // header or directory ends the check, while a broken free-region list does not, since the
  // buckets are found without it.
  void run(const std::u16string& path) {
    if (!file_.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting) ||
        !file_.size(&facts_.actualSize)) {
      note("the file cannot be opened for reading");
      return;
    }
    report_.opened = true;
    if (!readHeader()) return;
    readFreeLists();
    if (!readDirectory()) return;
    readBuckets();
    sweepOverlaps();
    readKeys();
    decideHashMode();
    checkRecords();
    checkDuplicates();
  }

 private:
  // Past maxFindings the text is dropped and counted in unlisted, so a badly damaged file cannot
  // grow the report without bound.
  void note(std::string text) {
    if (report_.findings.size() < options_.maxFindings)
      report_.findings.push_back(std::move(text));
    else
      ++report_.unlisted;
  }

  // Calls the callback at multiples of 4096 and at the last item: for 10000 items that is at 4096,
  // 8192 and 10000.
  void progress(const char* stage, std::uint64_t done, std::uint64_t total) {
    if (options_.progress && (done % 4096 == 0 || done == total)) options_.progress(stage, done, total);
  }

  // Every region lies after the first block (header and main list) and inside the file.
  bool inside(std::uint64_t address, std::uint64_t size) const {
    // The last test subtracts instead of adding, because address + size could wrap for a damaged
    // address; size <= limit_ is tested first so that the subtraction cannot wrap either. With a
    // limit of 65536, 100 bytes at 65436 pass and at 65437 fail.
    return address >= blockSize_ && size <= limit_ && address <= limit_ - size;
  }

  // Reads a structure (reverse: words of a file of the other byte order are turned) or record bytes.
  bool read(std::uint64_t offset, std::size_t size, std::uint8_t* out, bool reverse) {
    std::size_t got = 0;
    // A short read counts as a failure, so callers never interpret a partly filled buffer. The
    // failure is noted here; callers need not note it again.
    if (!file_.readAt(offset, out, size, &got) || got != size) {
      note("reading " + num(size) + " bytes at " + num(offset) + " failed");
      return false;
    }
    if (reverse && facts_.byteSwapped) reverseWords(out, size);
    return true;
  }

  bool readHeader() {
    std::uint8_t h[Layout::kHeaderSize];
    if (facts_.actualSize < Layout::kHeaderSize) {
      note("the file is " + num(facts_.actualSize) + " bytes long, shorter than a header (" + num(Layout::kHeaderSize) +
           " bytes)");
      return false;
    }
    // Read without reversal, because the byte order is not known until the magic number has been
    // looked at; the whole header is turned below if it proves swapped.
    if (!read(0, sizeof h, h, false)) return false;
    const std::uint32_t magic = load32(h);
    if (magic == Layout::kMagicSwapped) {
      facts_.byteSwapped = true;
      reverseWords(h, sizeof h);
    } else if (magic != Layout::kMagic) {
      note("magic number " + hex(magic) + " is not the " + num(8 * sizeof(T)) + "-bit variant's " + hex(Layout::kMagic));
      return false;
    }
    // Set only once the magic number has matched. checkDatabaseFile takes a zero here to mean that
    // no variant was recognized.
    facts_.offsetBits = 8 * sizeof(T);
    facts_.blockSize = blockSize_ = load32(h + 4);
    facts_.directoryAddress = loadAddress<T>(h + Layout::kHeaderDirAddress);
    facts_.directorySize = load32(h + Layout::kHeaderDirSize);
    facts_.depth = load32(h + Layout::kHeaderDepth);
    facts_.fileSize = loadAddress<T>(h + Layout::kHeaderFileSize);

    const std::uint32_t b = blockSize_;
    // A power of two has one bit set, so b & (b - 1) is zero: 4096 & 4095 gives 0, while 4608 &
    // 4607 gives 4096 and is refused.
    if (b < Layout::kMinBlockSize || (b & (b - 1)) != 0) {
      note("block size " + num(b) + " is no power of two of at least " + num(Layout::kMinBlockSize));
      return false;
    }
    if (facts_.fileSize > facts_.actualSize)
      note("the header gives a file size of " + num(facts_.fileSize) + " bytes, but the file is " +
           num(facts_.actualSize) + " bytes long");
    // Bytes beyond the header's file size are not part of the file: the next growth overwrites them.
    limit_ = std::min(facts_.fileSize, facts_.actualSize);
    // From here on the whole first block, with the header and the main list, is known to lie below
    // limit_.
    if (b > limit_) {
      note("the block size " + num(b) + " is larger than the file (" + num(limit_) + " bytes)");
      return false;
    }
    // The regions that fit in the rest of the first block, rounded down. This is the capacity the
    // main list must state; spilled lists have half as many places.
    places_ = (b - Layout::kHeaderSize - Layout::kListHeadSize) / Layout::kRegionSize;
    return true;
  }

  std::uint32_t listBytes(std::uint32_t places) const { return Layout::kListHeadSize + places * Layout::kRegionSize; }

  std::string listName(std::uint32_t number) const {
    return number == 0 ? std::string("the main free-region list") : "spilled free-region list " + num(number);
  }

  // Checks one list image: capacity, count, order, and that every region is inside the file. Returns its link.
  T checkList(const std::uint8_t* image, std::uint32_t places, std::uint32_t number) {
    const std::uint32_t capacity = load32(image);
    std::uint32_t count = load32(image + Layout::kListCount);
    if (capacity != places) note(listName(number) + " has a capacity of " + num(capacity) + ", not " + num(places));
    if (count > places) {
      note(listName(number) + " claims " + num(count) + " entries, more than its " + num(places) + " places");
      // Clamped so that the loop below stays inside the image, which has room for exactly this
      // many places.
      count = places;
    }
    std::uint32_t previous = 0;
    bool sorted = true;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint8_t* p = image + Layout::kListHeadSize + std::size_t(k) * Layout::kRegionSize;
      const std::uint32_t size = load32(p);
      const std::uint64_t at = loadAddress<T>(p + Layout::kRegionAddress);
      // Sizes must not decrease, and equal neighbours are fine. Only the first break in a list is
      // noted; otherwise one misplaced entry could bring a series of findings.
      if (size < previous && sorted) {
        note(listName(number) + " is not sorted by size (entry " + num(k) + ")");
        sorted = false;
      }
      previous = size;
      // Counted before the position is checked, so the totals reflect what the lists state,
      // including regions outside the file.
      ++facts_.freeRegions;
      facts_.freeBytes += size;
      if (!inside(at, size)) {
        note("free region " + num(k) + " of " + listName(number) + " (" + num(size) + " bytes at " + num(at) +
             ") lies outside the file");
        continue;
      }
      // An empty region covers no byte and so cannot overlap anything; it makes no claim.
      if (size != 0) claims_.push_back({at, size, Kind::ListRegion, number, k});
    }
    return loadAddress<T>(image + Layout::kListLink);
  }

  // Reads the main list from just behind the header and then follows the links. Any return ends
  // only this walk; the claims and counts of the lists already read remain.
  void readFreeLists() {
    std::vector<std::uint8_t> image(listBytes(places_));
    if (!read(Layout::kHeaderSize, image.size(), image.data(), true)) return;
    T link = checkList(image.data(), places_, 0);

    // Spilled lists, along their links. Their regions are checked for overlaps later; here a revisited address
    // ends a cycle, and no chain can be longer than the file holds lists.
    const std::uint32_t half = places_ / 2;
    const std::uint32_t bytes = listBytes(half);
    image.resize(bytes);
    std::vector<std::uint64_t> visited;
    // Lists that do not overlap cannot number more than limit_ / bytes. With lists of 2000 bytes
    // in a file of 1000000, the walk stops once 501 have been visited. This also bounds chains
    // whose links differ but whose lists overlap, which the search for a revisited address would
    // not catch.
    const std::uint64_t most = limit_ / bytes + 1;
    for (std::uint32_t number = 1; link != 0; ++number) {
      const std::string from = listName(number - 1);
      if (!inside(link, bytes)) {
        note(from + " links to a spilled list at " + num(link) + " outside the file");
        return;
      }
      if (std::find(visited.begin(), visited.end(), std::uint64_t(link)) != visited.end()) {
        note(from + " links back to the spilled list at " + num(link) + ": the chain is a cycle");
        return;
      }
      if (visited.size() >= most) {
        note("the chain of spilled free-region lists is longer than the file can hold");
        return;
      }
      visited.push_back(link);
      if (!read(link, bytes, image.data(), true)) return;
      ++facts_.spilledLists;
      // Claimed before its capacity is checked, so that a list with a wrong head still takes part
      // in the overlap sweep.
      claims_.push_back({std::uint64_t(link), bytes, Kind::SpilledList, number, 0});
      // A wrong capacity suggests that this place is no list, so neither its entries nor its link
      // are used. For the main list a wrong capacity is only noted, since its place is fixed.
      if (load32(image.data()) != half) {
        note(listName(number) + " at " + num(link) + " has a capacity of " + num(load32(image.data())) + ", not " +
             num(half));
        return;
      }
      link = checkList(image.data(), half, number);
    }
  }

  bool readDirectory() {
    const std::uint32_t d = facts_.depth;
    // Tested before the shift below, which a damaged depth could otherwise push past the width of
    // the type.
    if (d > Layout::kMaxDepth) {
      note("directory depth " + num(d) + " is above " + num(Layout::kMaxDepth));
      return false;
    }
    const std::uint64_t count = std::uint64_t(1) << d;
    // Once this holds, the image read below has exactly count addresses, and the loop that loads
    // them cannot run past its end.
    if (facts_.directorySize != count * Layout::kAddressSize) {
      note("directory size " + num(facts_.directorySize) + " is not that of 2^" + num(d) + " entries");
      return false;
    }
    if (!inside(facts_.directoryAddress, facts_.directorySize)) {
      note("the directory (" + num(facts_.directorySize) + " bytes at " + num(facts_.directoryAddress) +
           ") lies outside the file");
      return false;
    }
    std::vector<std::uint8_t> image(facts_.directorySize);
    if (!read(facts_.directoryAddress, image.size(), image.data(), true)) return false;
    claims_.push_back({facts_.directoryAddress, facts_.directorySize, Kind::Directory, 0, 0});
    directory_.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) directory_[i] = loadAddress<T>(image.data() + i * Layout::kAddressSize);

    // Runs of equal entries; each bucket must have exactly one.
    std::vector<BucketInfo> runs;
    // Groups neighbouring equal entries. The entries A A B A give the runs A from 0 with length 2,
    // B from 2 with length 1 and A from 3 with length 1; empty entries are noted and make no run.
    for (std::uint32_t i = 0; i < count;) {
      std::uint32_t j = i + 1;
      while (j < count && directory_[j] == directory_[i]) ++j;
      if (directory_[i] == 0)
        note(j - i == 1 ? "directory entry " + num(i) + " is empty"
                        : "directory entries " + num(i) + " to " + num(j - 1) + " are empty");
      else
        runs.push_back({directory_[i], i, j - i});
      i = j;
    }
    // Sorting by address brings runs of the same bucket together and gives readBuckets its address
    // order. The sort is stable, so runs with equal addresses stay in directory order.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const BucketInfo& a, const BucketInfo& b) { return a.address < b.address; });
    for (std::size_t i = 0; i < runs.size();) {
      std::size_t j = i + 1;
      while (j < runs.size() && runs[j].address == runs[i].address) ++j;
      if (j - i > 1)
        note("the bucket at " + num(runs[i].address) + " is referenced by " + num(j - i) +
             " separate runs of directory entries (from entries " + num(runs[i].runStart) + " and " +
             num(runs[i + 1].runStart) + ")");
      // Only the first run is kept. For A A B A, leadsTo then accepts entries 0 and 1 for bucket A
      // but not entry 3.
      buckets_.push_back(runs[i]);
      i = j;
    }
    facts_.buckets = buckets_.size();
    return true;
  }

  // True when the directory entry that a hash selects lies in the bucket's run.
  bool leadsTo(std::uint32_t hash, std::uint32_t bucket) const {
    const std::uint32_t d = facts_.depth;
    // The index is the top d bits of a 31-bit hash. At depth 3 the shift is 28, so hash 0x50000000
    // selects entry 5, which lies in a run that starts at 4 and has length 2.
    const std::uint32_t i = d == 0 ? 0 : hash >> (31 - d);
    const BucketInfo& b = buckets_[bucket];
    return i >= b.runStart && i - b.runStart < b.runLength;
  }

  std::string bucketName(std::uint32_t bucket) const { return "the bucket at " + num(buckets_[bucket].address); }

  // Reads each bucket once and turns its contents into claims and records. A bucket that is
  // outside the file, overlaps the last one read or cannot be read contributes neither, so its
  // entries are missing from the later passes.
  void readBuckets() {
    const std::uint32_t b = blockSize_;
    const std::uint32_t capacity = (b - Layout::kBucketHeadSize) / Layout::kEntrySize;
    const std::uint32_t d = facts_.depth;
    // Leaves out the bytes at the end of the block that are too few for another entry.
    std::vector<std::uint8_t> image(Layout::kBucketHeadSize + std::size_t(capacity) * Layout::kEntrySize);
    std::uint64_t reach = 0;  // end of the last bucket read: a bucket overlapping another is reported, not read
    std::uint32_t lastRead = 0;
    for (std::uint32_t n = 0; n < buckets_.size(); ++n) {
      progress("buckets", n + 1, buckets_.size());
      const BucketInfo& info = buckets_[n];
      if (!inside(info.address, b)) {
        note(bucketName(n) + " lies outside the file");
        continue;
      }
      // With blocks of 4096 and buckets at 8192, 10240 and 12288, the second is skipped and reach
      // stays at 12288, so the third is still read. Bucket overlaps are reported here and not by
      // the sweep, because a skipped bucket makes no claim.
      if (reach > info.address && n > 0) {
        note(bucketName(n) + " overlaps " + bucketName(lastRead));
        continue;
      }
      if (!read(info.address, image.size(), image.data(), true)) continue;
      reach = info.address + b;
      lastRead = n;
      claims_.push_back({info.address, b, Kind::Bucket, n, 0});

      const std::uint32_t reserved = load32(image.data());
      // With too high a count the slots would run on into other parts of the bucket, so none of
      // them is read. The entries of the bucket are still checked.
      if (reserved > kReserveSlots) {
        note(bucketName(n) + " claims " + num(reserved) + " reserved regions, more than " + num(kReserveSlots));
      } else {
        for (std::uint32_t k = 0; k < reserved; ++k) {
          const std::uint8_t* p = image.data() + Layout::kBucketReserve + std::size_t(k) * Layout::kRegionSize;
          const std::uint32_t size = load32(p);
          const std::uint64_t at = loadAddress<T>(p + Layout::kRegionAddress);
          ++facts_.freeRegions;
          facts_.freeBytes += size;
          if (!inside(at, size))
            note("the region (" + num(size) + " bytes at " + num(at) + ") reserved by " + bucketName(n) +
                 " lies outside the file");
          else if (size != 0)
            claims_.push_back({at, size, Kind::ReserveRegion, n, k});
        }
      }
      const std::uint32_t l = load32(image.data() + Layout::kBucketLocalDepth);
      // The shift by d - l below needs l <= d; a greater l would wrap the unsigned difference.
      if (l > d) {
        note(bucketName(n) + " has local depth " + num(l) + ", above the directory's depth " + num(d));
      } else {
        // A bucket of local depth l shares its first l hash bits with 2^(d - l) directory entries.
        // At depth 5 and local depth 3 that is 4 entries starting at a multiple of 4: entries 8 to
        // 11 are right, entries 6 to 9 are noted.
        const std::uint64_t span = std::uint64_t(1) << (d - l);
        if (info.runLength != span || info.runStart % span != 0)
          note(bucketName(n) + " of local depth " + num(l) + " should be referenced by " + num(span) +
               " directory entries from a multiple of " + num(span) + ", but entries " + num(info.runStart) + " to " +
               num(info.runStart + info.runLength - 1) + " reference it");
      }

      std::uint32_t occupied = 0;
      for (std::uint32_t e = 0; e < capacity; ++e) {
        const std::uint8_t* p = image.data() + Layout::kBucketHeadSize + std::size_t(e) * Layout::kEntrySize;
        const std::uint32_t hash = load32(p);
        if (hash & kFreeEntryBit) continue;
        // Counted before the entry's own checks, because the count stated in the bucket head is
        // compared with all occupied entries, bad ones included.
        ++occupied;
        RecordInfo r;
        r.bucket = n;
        r.entry = e;
        r.entryHash = hash;
        std::memcpy(r.prefix, p + 4, 4);
        r.address = loadAddress<T>(p + Layout::kEntryAddress);
        r.keyLength = load32(p + Layout::kEntryKeyLength);
        r.valueLength = load32(p + Layout::kEntryValueLength);
        const std::string where = bucketName(n) + ", entry " + num(e);
        // A misplaced entry is noted but kept, so its record still takes part in the overlap, key
        // and hash checks.
        if (!leadsTo(hash, n))
          note(where + ": its hash " + hex(hash) + " leads to directory entry " +
               num(d == 0 ? 0 : hash >> (31 - d)) + ", not to this bucket");
        if (r.keyLength == 0) {
          note(where + ": the key length is 0");
          continue;
        }
        // Summed in 64 bits, since two 32-bit lengths can wrap. The limit of 0xFFFFFFFF keeps the
        // cast to the claim's 32-bit size exact.
        const std::uint64_t size = std::uint64_t(r.keyLength) + r.valueLength;
        if (size > 0xFFFFFFFFu || !inside(r.address, size)) {
          note(where + ": the record (" + num(size) + " bytes at " + num(r.address) + ") lies outside the file");
          continue;
        }
        // The owner is the index the record is about to get, so the claim must be added before the
        // record is pushed.
        claims_.push_back({r.address, static_cast<std::uint32_t>(size), Kind::Record,
                           static_cast<std::uint32_t>(records_.size()), 0});
        records_.push_back(r);
      }
      const std::uint32_t stated = load32(image.data() + Layout::kBucketOccupied);
      if (stated != occupied)
        note(bucketName(n) + " states " + num(stated) + " occupied entries, but " + num(occupied) + " are occupied");
    }
  }

  // Turns a claim back into words through its owner, which indexes buckets_ or records_ depending
  // on the kind; for lists it is the list number itself.
  std::string claimName(const Claim& c) const {
    const std::string span = num(c.size) + " bytes at " + num(c.start);
    switch (c.kind) {
      case Kind::Directory:
        return "the directory (" + span + ")";
      case Kind::Bucket:
        return bucketName(c.owner);
      case Kind::SpilledList:
        return listName(c.owner) + " (" + span + ")";
      case Kind::ListRegion:
        return "free region " + num(c.index) + " of " + listName(c.owner) + " (" + span + ")";
      case Kind::ReserveRegion:
        return "the region (" + span + ") reserved by " + bucketName(c.owner);
      case Kind::Record:
        return "the record (" + span + ") of " + bucketName(records_[c.owner].bucket) + ", entry " +
               num(records_[c.owner].entry);
    }
    return {};
  }

  void sweepOverlaps() {
    // At equal starts the larger claim comes first, so the enclosing region becomes the holder and
    // those inside it are reported against it.
    std::sort(claims_.begin(), claims_.end(), [](const Claim& a, const Claim& b) {
      return a.start != b.start ? a.start < b.start : a.size > b.size;
    });
    std::uint64_t reach = 0;
    std::size_t holder = 0;  // the claim that reaches furthest so far
    for (std::size_t i = 0; i < claims_.size(); ++i) {
      const Claim& c = claims_[i];
      // As starts do not decrease, a claim that begins before reach shares bytes with the holder.
      // For 50 bytes at 100, 10 at 120 and 20 at 140, both later claims overlap the first, which
      // reaches 150; the third then becomes the holder with reach 160.
      if (i > 0 && c.start < reach) {
        note(claimName(c) + " overlaps " + claimName(claims_[holder]));
        // Both sides are marked. A finding names only the holder, yet every record that shares a
        // byte with another claim gets marked: either it began before reach itself, or it was the
        // holder when a later claim ran into it.
        if (c.kind == Kind::Record) records_[c.owner].overlapping = true;
        if (claims_[holder].kind == Kind::Record) records_[claims_[holder].owner].overlapping = true;
      }
      if (c.start + c.size > reach) {
        reach = c.start + c.size;
        holder = i;
      }
    }
  }

  void readKeys() {
    std::vector<std::uint8_t> key;
    std::uint64_t done = 0;
    // In address order (the claims are sorted), so that the file is read front to back.
    for (const Claim& c : claims_) {
      if (c.kind != Kind::Record) continue;
      // Counted before overlapping records are passed over, so that done arrives at the total.
      progress("keys", ++done, records_.size());
      RecordInfo& r = records_[c.owner];
      if (r.overlapping) continue;
      key.resize(r.keyLength);
      if (!read(r.address, r.keyLength, key.data(), false)) continue;
      r.keyRead = true;
      // Both hashes are kept because the mode of the file is decided only after all keys have been
      // read.
      r.currentHash = currentHash(key.data(), r.keyLength);
      r.legacyHash = legacyHash(key.data(), r.keyLength);
      r.fingerprint = fingerprint(key.data(), r.keyLength);
      r.statistics = r.keyLength == sizeof kStatisticsKey && std::memcmp(key.data(), kStatisticsKey, sizeof kStatisticsKey) == 0;
      // Keys shorter than four bytes are padded with zeros: the key "ab" must have the prefix 61
      // 62 00 00.
      std::uint8_t prefix[4] = {};
      std::memcpy(prefix, key.data(), std::min<std::uint32_t>(r.keyLength, 4));
      if (std::memcmp(prefix, r.prefix, 4) != 0)
        note(bucketName(r.bucket) + ", entry " + num(r.entry) + ": the key prefix is not the key's first bytes");
    }
  }

  // As the engine decides at open: the statistics record found under the current hash (in the bucket that hash
  // leads to) means the current hash; found under the legacy hash, or not at all, the legacy hash.
  void decideHashMode() {
    const std::uint32_t current = currentHash(kStatisticsKey, sizeof kStatisticsKey);
    const std::uint32_t legacy = legacyHash(kStatisticsKey, sizeof kStatisticsKey);
    const RecordInfo* found = nullptr;
    // The current hash is tried first, so it wins if a statistics record can be found under both.
    for (std::uint8_t mode : {std::uint8_t(CurrentHash), std::uint8_t(LegacyHash)}) {
      const std::uint32_t h = mode == CurrentHash ? current : legacy;
      for (const RecordInfo& r : records_)
        if (r.statistics && r.entryHash == h && leadsTo(h, r.bucket)) {
          found = &r;
          break;
        }
      if (found) {
        facts_.hashMode = mode;
        break;
      }
    }
    if (!found) {
      facts_.hashMode = LegacyHash;
      return;
    }
    facts_.statisticsFound = true;
    // The value must be three addresses long, which is 12 bytes in the 32-bit variant and 24 in
    // the 64-bit one. With another length the record still counts as found and the hash mode
    // stands, but no figures are taken from it.
    if (found->valueLength != 3 * sizeof(T)) {
      note("the statistics record has a value of " + num(found->valueLength) + " bytes, not " + num(3 * sizeof(T)));
      return;
    }
    std::uint8_t value[3 * sizeof(T)];
    // The value directly follows the key. readBuckets has already checked that the whole record
    // lies inside the file.
    if (!read(found->address + found->keyLength, sizeof value, value, false)) return;
    facts_.statisticsUsed = loadAddress<T>(value + sizeof(T));
    facts_.statisticsFree = loadAddress<T>(value + 2 * sizeof(T));
  }

  void checkRecords() {
    const bool legacy = facts_.hashMode == LegacyHash;
    std::uint64_t underCurrent = 0;
    for (const RecordInfo& r : records_) {
      if (!r.statistics) {
        // A record whose key was not read counts as an ordinary one, since its statistics flag was
        // never set.
        ++facts_.records;
        facts_.recordBytes += std::uint64_t(r.keyLength) + r.valueLength;
      }
      if (!r.keyRead) continue;
      const std::uint32_t expected = legacy ? r.legacyHash : r.currentHash;
      if (r.entryHash != expected) {
        // Collects the evidence for the closing note: entries that fail under the legacy hash but
        // match the current one. Many of them point to a lost statistics record more than to
        // damaged entries.
        if (legacy && r.entryHash == r.currentHash) ++underCurrent;
        note(bucketName(r.bucket) + ", entry " + num(r.entry) + ": the entry's hash " + hex(r.entryHash) +
             " is not " + hex(expected) + ", the " + (legacy ? "legacy" : "current") + " hash of its key");
      }
    }
    if (underCurrent > 0 && !facts_.statisticsFound)
      note("no statistics record: the file counts as a legacy-hash file, but " + num(underCurrent) +
           " records carry current hashes");
  }

  // Looks for equal keys within a bucket. Sorting by bucket, key length and fingerprint makes
  // candidates neighbours, so comparing adjacent pairs is enough and most keys need no second
  // read.
  void checkDuplicates() {
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < records_.size(); ++i)
      if (records_[i].keyRead) order.push_back(i);
    auto less = [&](std::uint32_t a, std::uint32_t b) {
      const RecordInfo &x = records_[a], &y = records_[b];
      if (x.bucket != y.bucket) return x.bucket < y.bucket;
      if (x.keyLength != y.keyLength) return x.keyLength < y.keyLength;
      return x.fingerprint < y.fingerprint;
    };
    std::sort(order.begin(), order.end(), less);
    std::vector<std::uint8_t> a, b;
    for (std::size_t i = 1; i < order.size(); ++i) {
      const RecordInfo &x = records_[order[i - 1]], &y = records_[order[i]];
      // In sorted order, an element that is not less than its successor is equal to it in all
      // three sort fields.
      if (less(order[i - 1], order[i])) continue;
      a.resize(x.keyLength);
      b.resize(y.keyLength);
      // The bytes are read again because readKeys keeps only the fingerprint. A key held three
      // times shows up as two neighbouring pairs and gives two findings.
      if (!read(x.address, x.keyLength, a.data(), false) || !read(y.address, y.keyLength, b.data(), false)) continue;
      if (a == b)
        note(bucketName(x.bucket) + " holds the same key twice, in entries " + num(x.entry) + " and " + num(y.entry));
    }
  }

  // The options and the report are held by reference and must outlive the checker.
  const StructureCheckOptions& options_;
  StructureReport& report_;
  StructureFacts& facts_;
  platform::File file_;
  std::uint32_t blockSize_ = 0;
  std::uint64_t limit_ = 0;  // the end of the file as far as structures may reach
  std::uint32_t places_ = 0;
  std::vector<T> directory_;
  std::vector<BucketInfo> buckets_;  // in address order
  // Claims refer to records by index, so this table may grow but must not be reordered once claims
  // exist.
  std::vector<RecordInfo> records_;
  // In order of discovery until sweepOverlaps sorts it by address; readKeys depends on that order.
  std::vector<Claim> claims_;
};

}  // namespace

// Checks the file strictly as the variant of T. A file of the other variant ends with a finding
// about its magic number.
template <class T>
StructureReport checkStructure(const std::u16string& path, const StructureCheckOptions& options) {
  StructureReport report;
  Checker<T>(options, report).run(path);
  return report;
}

// The template is defined in this source file, so the two variants are instantiated here for
// callers elsewhere to link against.
template StructureReport checkStructure<std::uint32_t>(const std::u16string&, const StructureCheckOptions&);
template StructureReport checkStructure<std::uint64_t>(const std::u16string&, const StructureCheckOptions&);

// Picks the variant from the first four bytes, in either byte order. Whatever is not recognized as
// 64-bit goes to the 32-bit check, including a file that is too short or cannot be opened, so that
// its usual findings describe the problem.
StructureReport checkDatabaseFile(const std::u16string& path, const StructureCheckOptions& options) {
  platform::File file;
  // Zeroed so that the word below has a defined value when nothing was read; got tells whether it
  // counts.
  std::uint8_t magic[4] = {};
  std::size_t got = 0;
  if (file.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting))
    file.readAt(0, magic, sizeof magic, &got);
  file.close();
  const std::uint32_t word = load32(magic);
  if (got == 4 && (word == DiskLayout<std::uint64_t>::kMagic || word == DiskLayout<std::uint64_t>::kMagicSwapped))
    return checkStructure<std::uint64_t>(path, options);
  StructureReport report = checkStructure<std::uint32_t>(path, options);
  // A file of neither variant: say so in words that do not name one.
  if (report.opened && report.facts.offsetBits == 0 && got == 4) {
    report.findings.assign(1, "magic number " + hex(word) + " is that of neither variant of database file");
  }
  return report;
}

}  // namespace vanto::filedb
