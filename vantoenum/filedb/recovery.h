// Recovery of a damaged database file: the records whose bucket and own bytes survived are found in the raw bytes
// of the file and written through the engine into a new, sound file. Nothing of the damaged file is trusted
// before it is checked: not the header, not the free-region lists, not the directory.
//
// How the records are found:
// - Where the header and every directory entry can be read, the buckets are looked for where the directory leads
//   (each is checked as below; an entry that leads to no bucket means that bucket was lost). Otherwise the whole
//   file is searched, at every byte offset (regions, buckets too, may lie anywhere in the file). A place is
//   a bucket when its head is plausible (at most 6 reserved regions, a local depth of at most 31, an occupied
//   count that matches its entries) and at least one occupied entry holds a record inside the file whose key
//   bytes hash to the entry's hash (under the current or the legacy hash). An empty bucket counts when all its
//   entries are free.
// - Where the header and the directory can be read, the directory decides which buckets are live: a directory
//   entry that leads to a bucket found makes that bucket the only one for its hashes; one that leads to a place in
//   the file where no bucket was found means that bucket was lost. Blocks that splits left behind are passed over
//   (their entries may be records removed or replaced since).
// - For hashes whose directory entry is lost, the bucket of the greatest local depth that covers the hash is the
//   one that a split made last, and it decides (of equal depths, the later block). A key found in another bucket
//   with a different record is counted as a conflict and listed as possibly stale; so are the records kept from a
//   block that a split replaced (a deeper bucket covers part of its hashes), where the buckets it made were lost.
// - The statistics record is not copied: the new file gets its own. The new file uses the current hash.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vanto::filedb {

// Called now and then: the stage ("blocks", "records") and how far it got.
using RecoveryProgress = std::function<void(const char* stage, std::uint64_t done, std::uint64_t total)>;

struct RecoveryOptions {
  std::uint32_t offsetBits = 0;  // 32 or 64; 0: as the header says, or found from the buckets
  std::uint32_t blockSize = 0;   // 0: as the header says, or found from the buckets
  bool legacyHashOnly = false;   // entries count only under the legacy hash
  std::size_t maxListed = 100;   // possibly stale keys listed; more are counted only
  RecoveryProgress progress;
};

// Why entries of the buckets that decide were not recovered.
struct DroppedEntries {
  std::uint64_t recordOutside = 0;  // key length 0, or the record does not lie inside the file
  std::uint64_t keyMismatch = 0;    // the key bytes do not hash to the entry's hash, or the prefix is not theirs
  std::uint64_t misplaced = 0;      // the hash does not lead to the bucket that holds the entry
  std::uint64_t rivals = 0;         // a key kept from another entry with a different record
  std::uint64_t total() const { return recordOutside + keyMismatch + misplaced + rivals; }
};

struct RecoverySummary {
  bool opened = false;   // the damaged file could be read
  bool written = false;  // OUT was written and renamed into place
  std::string problem;   // why nothing was written, when it was not
  std::uint32_t offsetBits = 0;
  std::uint32_t blockSize = 0;
  bool headerIntact = false;     // the header named the variant and the block size used
  bool directoryUsed = false;    // the directory decided which buckets are live
  bool searched = false;         // the whole file was searched for buckets (not only where the directory leads)
  std::uint64_t fileBytes = 0;
  std::uint64_t blocksRead = 0;     // searched: the file's length in blocks; else the buckets the directory led to
  std::uint64_t bucketsFound = 0;   // places that read as buckets
  std::uint64_t staleBuckets = 0;   // of them, left behind by splits: nothing of them decides
  std::uint64_t lostBuckets = 0;    // buckets the directory leads to that no longer read as buckets
  std::uint64_t entriesFound = 0;   // occupied entries of the buckets found
  std::uint64_t staleEntries = 0;   // entries of blocks left behind, passed over
  std::uint64_t recordsRecovered = 0;
  std::uint64_t recordBytes = 0;    // key and value bytes of the records recovered
  std::uint64_t currentHashRecords = 0;
  std::uint64_t legacyHashRecords = 0;
  std::uint64_t conflicts = 0;      // keys found with different records in more than one entry
  // Records kept from blocks that a split replaced, where the buckets it made were lost (directory lost only).
  std::uint64_t fromSplitBlocks = 0;
  DroppedEntries dropped;
  // Key bytes of the conflicts and of the records from split blocks, up to maxListed.
  std::vector<std::string> possiblyStale;
  std::uint64_t possiblyStaleUnlisted = 0;

  // Every entry found was recovered, and no bucket the directory leads to was lost.
  bool complete() const { return written && dropped.total() == 0 && lostBuckets == 0; }
};

// Recovers the database file at damaged into a new file at out, which must not exist. damaged is opened for
// reading only; out is written as out + ".partial" and renamed into place when complete.
RecoverySummary recoverDatabaseFile(const std::u16string& damaged, const std::u16string& out,
                                    const RecoveryOptions& options = {});

// The same over bytes in memory (the whole damaged file).
RecoverySummary recoverDatabaseBytes(const std::uint8_t* bytes, std::uint64_t size, const std::u16string& out,
                                     const RecoveryOptions& options = {});

}  // namespace vanto::filedb
