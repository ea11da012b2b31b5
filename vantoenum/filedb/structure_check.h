// The structural check of a database file: reads the file's bytes directly (never through FileDB, so that a file
// the engine refuses can still be examined) and reports every way in which the file is not sound.
//
// Sound means: the header is a header of the variant; the free-region lists and every spilled list are inside
// the file, of their fixed capacities, sorted by size and without cycles; the directory has 2^depth entries, each
// bucket is referenced by one aligned run of 2^(depth - local depth) entries; every bucket's head is in range and
// its occupied count matches its entries; every entry's record is inside the file, its hash is the hash of its
// key bytes under the file's hash mode, its prefix is the key's, it lies in the bucket its hash leads to and no key
// occurs twice; the statistics record has its fixed size; and no two of directory, buckets, spilled lists,
// records and free regions overlap.
//
// Space that nothing references (the slack after records, bucket blocks that a split left behind) is no damage:
// the format allows it and only a reorganisation returns it.
//
// Any input ends in a report: every length, count and address is checked before use, every loop is bounded, and
// the bytes read stay within a small multiple of the file size (overlapping structures are reported, not read).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vanto::filedb {

// What the walk found out about the file, as far as it got.
struct StructureFacts {
  std::uint32_t offsetBits = 0;  // 32 or 64: the variant; 0 when the file is of neither
  bool byteSwapped = false;      // written in the other byte order
  std::uint64_t actualSize = 0;  // length of the file on disk
  std::uint32_t blockSize = 0;
  std::uint64_t directoryAddress = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t depth = 0;
  std::uint64_t fileSize = 0;  // as the header gives it
  std::uint64_t buckets = 0;   // distinct buckets the directory references
  std::uint64_t records = 0;   // occupied entries of those buckets, the statistics record not counted
  std::uint64_t recordBytes = 0;  // key and value bytes of those records
  std::uint64_t freeRegions = 0;  // in the free-region lists and the bucket reserves
  std::uint64_t freeBytes = 0;
  std::uint64_t spilledLists = 0;
  std::uint8_t hashMode = 0;  // 0 current, 1 legacy
  bool statisticsFound = false;
  std::uint64_t statisticsUsed = 0;  // the counts in the statistics record
  std::uint64_t statisticsFree = 0;
};

struct StructureReport {
  bool opened = false;  // the file could be opened and read at all
  StructureFacts facts;
  // One line per finding, in the order found; empty for a sound file.
  std::vector<std::string> findings;
  // Findings beyond the listing limit, counted only.
  std::uint64_t unlisted = 0;

  bool sound() const { return opened && findings.empty() && unlisted == 0; }
};

// Called now and then during a long check: the stage ("buckets", "keys") and how far it got.
using StructureProgress = std::function<void(const char* stage, std::uint64_t done, std::uint64_t total)>;

struct StructureCheckOptions {
  std::size_t maxFindings = 1000;  // findings listed; further ones are counted in unlisted
  StructureProgress progress;
};

// Checks a file of the variant T (std::uint32_t or std::uint64_t offsets).
template <class T>
StructureReport checkStructure(const std::u16string& path, const StructureCheckOptions& options = {});

// Checks a file of whichever variant its magic number names; a file of neither gives a finding that says so.
StructureReport checkDatabaseFile(const std::u16string& path, const StructureCheckOptions& options = {});

extern template StructureReport checkStructure<std::uint32_t>(const std::u16string&, const StructureCheckOptions&);
extern template StructureReport checkStructure<std::uint64_t>(const std::u16string&, const StructureCheckOptions&);

}  // namespace vanto::filedb
