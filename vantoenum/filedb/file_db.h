// The database file: one set of templates over the file-offset type T, instantiated for the 32-bit variant
// (T = std::uint32_t) and the 64-bit variant (T = std::uint64_t) in file_db.cpp.
//
// A file is an extendible-hashing store: a directory of bucket addresses, indexed by the top bits of a 31-bit key
// hash, leads to fixed-size buckets of entries; each entry points to a record of key bytes followed by value
// bytes. Changes live in the cached buckets, the directory image, the free-region list and the header image until
// a flush writes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filedb/basic_key.h"
#include "filedb/bucket_cache.h"
#include "filedb/disk_layout.h"
#include "filedb/file_manager.h"
#include "filedb/hash_filter.h"
#include "filedb/ifile_db.h"
#include "filedb/journal.h"
#include "filedb/scattered_keys.h"
#include "platform/file.h"
#include "platform/mapped_view.h"
#include "platform/temp_file.h"

namespace vanto::filedb {

// The header fields as last read or as to be written.
template <class T>
struct FileHeader {
  std::uint32_t magic = 0;
  std::uint32_t blockSize = 0;
  T directoryAddress = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t depth = 0;
  std::uint32_t blockSizeCopy = 0;
  std::uint32_t bucketCapacity = 0;
  T fileSize = 0;
};

// Test and diagnostic access to the internals of a FileDB; defined only by code that needs it.
template <class T>
struct FileDBInternals;

template <class T>
class FileDB : public IFileDB<T> {
 public:
  using Layout = DiskLayout<T>;

  // blockSize: the block size wanted for a file that open creates; an existing file keeps its own.
  explicit FileDB(std::uint32_t blockSize);
  ~FileDB() override;
  FileDB(const FileDB&) = delete;
  FileDB& operator=(const FileDB&) = delete;

  bool open(const std::u16string& path, std::uint32_t mode, bool useLog) override;
  bool close(bool commit) override;
  bool commit() override;
  bool rollback() override;
  bool reorganize() override;
  bool setOption(std::uint32_t option, std::int32_t value) override;
  bool fetch(BasicKey<T>& key) override;
  bool store(BasicKey<T>& key, bool replace) override;
  bool remove(BasicKey<T>& key) override;
  bool lookup(BasicKey<T>& key) override;
  bool firstKey(BasicKey<T>& key) override;
  bool nextKey(BasicKey<T>& key) override;
  std::uint32_t errorText(std::u16string& text, bool fileWording) const override;
  std::uint32_t errorCode() const override { return errorCode_; }
  std::uint32_t fetchAddresses(KeyAddress<T>* keys, std::uint32_t count) override;

  // The values of a run of records that fetchRun reads straight into the caller's memory.
  struct ValueRun {
    std::uint8_t* buffer = nullptr;
    // Bytes of a value found before, read into the buffer first: they must end where the first key's record
    // starts (0: none).
    T leadAddress = 0;
    std::uint32_t leadLength = 0;
    // The length of every key's value, and how many of their bytes are wanted, from the first one's start: more
    // than those of all keys but the last.
    std::uint32_t valueLength = 0;
    std::uint64_t wanted = 0;
    // Set by fetchRun: how many bytes at the start of buffer are the lead bytes and then the wanted ones, as
    // readRun of the keys' values gives them (0: none; the buffer's bytes then mean nothing).
    std::uint64_t readBytes = 0;
  };
  // fetchAddresses, and when the records of the keys from the first on lie one after another in the file (each its
  // key and then its value, with little between them), their bytes are read with one scattered read, the values
  // straight into the buffer. Where the records lie is told from the keys' bucket entries, and the walks of the
  // fetches decide which bytes are the values wanted (readBytes).
  std::uint32_t fetchRun(KeyAddress<T>* keys, std::uint32_t count, ValueRun& run);

  // Reads count bytes at offset. With reverse, a file of the other byte order gets the bytes of every word of
  // the buffer reversed (structures are read so; record bytes are not). Fails with 1003 or 1009.
  bool readAt(T offset, std::uint32_t count, void* buffer, bool reverse);
  // Reads the values of records that follow one another in the file into buffer, without the keys between them:
  // count bytes from offset on, of which the first firstLength bytes end where a key of gap bytes starts, and
  // after it every run of length bytes is followed by such a key. Gives the bytes that readAt of each piece would
  // give; the pieces that a batch of fetches read ahead are copied out of the window without further checks.
  // Fails as readAt does.
  bool readRun(T offset, std::uint32_t count, std::uint32_t firstLength, std::uint32_t length, std::uint32_t gap,
               void* buffer);
  // Writes count bytes at offset; a write beyond the file size makes it the new file size. Fails with 1003, 1005,
  // 1011 or 1010.
  bool writeAt(T offset, std::uint32_t count, const void* bytes);
  // writeAt for bytes of a record that lies there already (its value rewritten in place): nothing on disk refers
  // to them by their content, so on disk they need not wait for the growth pending before them.
  bool rewriteAt(T offset, std::uint32_t count, const void* bytes);

  // Changes whenever the object is opened; a KeyAddress taken under another generation is stale.
  std::uint32_t generation() const { return generation_; }

  // Observers.
  bool isOpen() const { return open_; }
  bool isReadOnly() const { return readOnly_; }
  bool isByteSwapped() const { return byteSwapped_; }
  std::uint32_t blockSize() const { return header_.blockSize; }
  std::uint8_t hashMode() const { return hashMode_; }
  T usedBytes() const { return used_; }
  T freeBytes() const { return free_; }
  T fileSize() const { return header_.fileSize; }
  bool convertOnClose() const { return convertOnClose_; }
  std::uint32_t reorganizeRatio() const { return reorganizeRatio_; }
  bool flushAfterChange() const { return flushAfterChange_; }
  bool traceFile() const { return traceFile_; }
  const std::u16string& fullPath() const { return fullPath_; }
  // The log that holds the pending changes, or null (for diagnostics and tests).
  const FileDB* log() const { return log_.get(); }
  // The cache slot that holds the bucket at address, -1 when it is not cached (for diagnostics and tests).
  std::int32_t cacheSlotOf(T bucketAddress) const;

  // The block size that a request gives: the largest power of two not above it, at least the variant's minimum.
  static std::uint32_t blockSizeFor(std::uint32_t requested);
  // Entries per bucket and places of the main free-region list for a block size.
  static std::uint32_t bucketCapacityFor(std::uint32_t blockSize) {
    return (blockSize - Layout::kBucketHeadSize) / Layout::kEntrySize;
  }
  static std::uint32_t listCapacityFor(std::uint32_t blockSize) {
    return (blockSize - Layout::kHeaderSize - Layout::kListHeadSize) / Layout::kRegionSize;
  }

 private:
  friend class FileManager<T>;
  friend struct FileDBInternals<T>;

  // How closeFile ends: a plain close; a close that deletes the file (a log); a close that keeps the file for
  // a reorganisation to replace (neither commit nor sync; the file stays held).
  enum class CloseKind { Plain, Removing, ForReplacement };

  // Open and close. openFile maps the mode, opens the file, then either loads an existing file's content
  // (header, free-region list, directory) or sets up a new one; every failure after the file is open
  // abandons the open so that nothing half-built stays behind.
  enum class HeaderRead { Loaded, Short, Foreign };
  bool openFile(const std::u16string& path, std::uint32_t mode, bool useLog);
  // The rest of an open once the file is held; reopenHeldFile reads again what the held file is now (after a
  // replacement, or after one that failed), with the recorded mode and without log.
  bool openHeldFile(const std::u16string& path, std::uint32_t mode, bool useLog, bool created);
  bool reopenHeldFile();
  // Sets access and creation for mode and what the mode implies (read only, header expected).
  bool mapOpenMode(std::uint32_t mode, platform::FileAccess* access, platform::FileCreation* creation);
  // Decodes the header into header_, in either byte order. Short: fewer bytes than a header; Foreign: no magic.
  HeaderRead readHeader();
  bool loadContent(std::uint32_t mode);
  bool completeOpen(const std::u16string& path);
  bool loadExisting();
  void setUpNew();
  void discardStructures();
  bool closeFile(bool commitFirst, CloseKind kind);
  bool closeWithRemoval();
  bool flush(bool onlyWhenOptionOn);
  bool syncFile();
  bool writeHeader();
  bool storeStatistics();
  bool decideHashMode();
  void abandonOpen();
  // Crash safety (journal.h). Before the file is read: applies a journal left beside it by a process that died
  // (a read-only opener has a writer do it); false, with the error set, when that cannot be done.
  bool recoverBeforeReading(const std::u16string& path, std::uint32_t mode, bool created);
  // After a transaction failed: drops what memory holds of it and reads the last committed state again, or, when
  // that cannot be read, leaves the object closed so that nothing more reaches the file.
  void dropFailedTransaction();
  bool durable() const { return journal_.attached() && journal_.mode() == Journal::Mode::Commits; }

  // Space.
  T allocateRecord(std::uint32_t size);
  bool freeRecord(std::uint32_t size, T address);
  bool reclaimRegion(std::uint32_t size, T address);
  bool grow(std::uint32_t size, T* start, std::uint32_t* growth);
  // Writes the pending growth past the end of the file in one write (fails with 1011, and the file keeps the
  // length it had).
  bool settleGrowth();
  bool validRegion(T address, std::uint64_t size) const;
  // True when the bytes from offset on lie in the file and in the memory view of it (with mayRemap, the file is
  // mapped anew when it grew beyond the view).
  bool viewCovers(T offset, std::uint32_t count, bool mayRemap);
  // Record bytes read in sequence: the third record read in a row that starts where the last read or write ended,
  // and is not inside the bytes read ahead already, reads the next kReadAheadSize bytes of the file with one
  // positioned read. A stream
  // read block by block so costs one system call per window, and maps no pages. The bytes at offset, or null.
  const std::uint8_t* readAhead(T offset, std::uint32_t count);
  // Reads up to count (at most kReadAheadSize) bytes at offset into the read-ahead window; returns how many.
  std::uint32_t fillReadAhead(T offset, std::uint32_t count);

  // Buckets.
  // The bucket at address when it is the current one or in a slot (*slot: its slot), else null; changes nothing.
  // A slot that gave back the bucket's memory gives null with *slot set.
  Bucket<T>* bucketInSlot(T address, std::int32_t* slot) const;
  // Makes the bucket of a slot the current one (where an iteration goes on).
  void makeCurrent(Bucket<T>* bucket, std::int32_t slot);
  Bucket<T>* selectBucket(T address);
  // After a long run of fetches (BucketCache::fetchesBeforeRelease): every unchanged slot but the current one gives
  // back its bucket's memory, and the heap gives it back to the system.
  void releaseUnchangedSlots();
  Bucket<T>* selectBucketForHash(std::uint32_t hash);
  bool loadBucket(T address, Bucket<T>& bucket);
  void checkBucketHead(const std::uint8_t* image) const;
  bool recordOutside(const std::uint8_t* entry) const;
  // The checked image of the bucket at address in the memory view, with the filter of its hashes; null when the
  // view cannot serve it (no view, the other byte order).
  const std::uint8_t* bucketInView(T address, const HashFilter** filter);
  bool writeBucket(Bucket<T>& bucket);
  bool releaseBucket(Bucket<T>& bucket);
  std::unique_ptr<Bucket<T>> createBucket(std::uint32_t localDepth);
  // Checks the header's directory fields and sizes the directory's image; its entries are read on demand.
  bool readDirectory();
  // Reads the part of the directory that holds entry i when it is not read yet (fails with 1009).
  bool readDirectoryEntry(std::uint32_t i) {
    return cache_->directory.holds(i) || readDirectoryPart(i / BucketDirectory<T>::kPartEntries);
  }
  bool readDirectoryPart(std::uint32_t part);
  // Reads every part not read yet: before a walk through the directory or a change of it.
  bool readWholeDirectory();
  bool writeDirectory();

  // Lookup and iteration.
  struct Probe;
  int entryHoldsKey(const std::uint8_t* entry, const BasicKey<T>& key, const Probe& probe, bool readValue);
  std::int32_t findEntry(Bucket<T>& bucket, BasicKey<T>& key, bool readValue);
  std::int32_t findEntryInView(const std::uint8_t* image, const HashFilter& filter, BasicKey<T>& key,
                               std::uint32_t start, bool readValue);
  bool readRecord(T address, std::uint32_t size);
  void fillKey(BasicKey<T>& key, const std::uint8_t* entry, bool withKeyBytes);
  void setFilledHash(BasicKey<T>& key, std::uint32_t entryHash);
  bool fetchKey(BasicKey<T>& key);
  // fetch without its exception boundary and open test: the log first, then the main file.
  bool fetchEither(BasicKey<T>& key);
  // Asks memory for the bucket entries where the fetches of keys will start and for the records they point to, and
  // reads those records ahead with one positioned read when they lie together (fetchAddresses).
  // With a run, the records are read with one scattered read into its buffer and scatteredKeys_ instead, when they
  // lie so that this can be done.
  void prepareFetches(KeyAddress<T>* keys, std::uint32_t count, ValueRun* run);
  // fetchAddresses and fetchRun (run null or not).
  std::uint32_t fetchBatch(KeyAddress<T>* keys, std::uint32_t count, ValueRun* run);
  // Reads the run's bytes, the keys of its records into scatteredKeys_, where the records of keys lie as the run
  // needs them.
  void readScatteredRun(const KeyAddress<T>* keys, std::uint32_t count, ValueRun& run);
  // The entry where the walk for the (hashed) key starts, where it lies in the view; null when the directory part is
  // not read yet or the bucket is not in the view.
  const std::uint8_t* startEntryInView(const BasicKey<T>& key) const;
  static constexpr std::uint32_t kPredictedEntries = 4;
  // The most records that a run reads with one scattered read.
  static constexpr std::uint32_t kScatteredRecords = 512;
  // The most bytes between two records of such a run (other records, a bucket), read along and dropped.
  static constexpr std::uint64_t kScatteredGap = 64 * 1024;
  std::vector<std::uint64_t> runAddresses_;
  bool stepNext(BasicKey<T>& key, bool restart);
  // How many entries ahead of its cursor a walk asks memory for records, and for how many of a record's first bytes.
  static constexpr std::uint32_t kWalkPrefetchDistance = 64;
  static constexpr std::uint64_t kWalkPrefetchBytes = 512;
  bool stepNextSkipping(BasicKey<T>& key, bool restart);

  // Store and delete.
  bool insertOrReplace(BasicKey<T>& key);
  bool replaceRecord(Bucket<T>& bucket, std::uint32_t entry, BasicKey<T>& key);
  bool insertIntoBucket(Bucket<T>& bucket, BasicKey<T>& key);
  // inPlace: the record was there before, with a key and value of these lengths (rewriteAt).
  bool writeRecord(T address, BasicKey<T>& key, bool inPlace);
  // writeAt and rewriteAt: every write of the engine goes through here.
  bool writeBytes(T offset, std::uint32_t count, const void* bytes, bool inPlaceRewrite);
  bool splitCurrent(std::uint32_t hash);
  bool doubleDirectory();
  bool removeKey(BasicKey<T>& key);
  bool removeRecord(BasicKey<T>& key);

  // The log (file_db_log.h).
  void attachLog();
  bool emptyLog();
  bool storeInLog(BasicKey<T>& key, bool replace);
  bool removeWithLog(BasicKey<T>& key);
  int fetchFromLog(BasicKey<T>& key);
  bool logHolds(const BasicKey<T>& key);
  bool nextLiveInLog(BasicKey<T>& key, bool first);
  bool applyLog();
  bool commitLog();
  static void stripLogTag(BasicKey<T>& key);

  // Reorganisation and trace (file_db_reorganize.h).
  bool reorganizeFile();
  // False only when a reorganisation failed and left the object closed (the file holds what was flushed).
  bool reorganizeWhenMostlyFree();
  void writeTrace();
  void fail(std::uint32_t code) { errorCode_ = code; }
  // Preconditions of operations: false, with the error code set, when the object is not open (requireOpen), or
  // also when its file is gone or was opened read-only (requireWritable, for every change).
  bool requireOpen() {
    if (open_) return true;
    fail(NotInitialized);
    return false;
  }
  bool requireWritable() {
    if (!requireOpen()) return false;
    if (!file_.isOpen()) {
      fail(NotOpen);
      return false;
    }
    if (readOnly_) {
      fail(FileReadOnly);
      return false;
    }
    return true;
  }
  bool trapStandard(const std::exception& e);
  bool trapUnknown(const char* text);
  // Runs body (returning bool) inside the exception boundary of an operation: a trapped exception is error 1024.
  template <class F>
  bool trapped(const char* unknownText, F&& body);

  FileHeader<T> header_;
  std::unique_ptr<BucketCache<T>> cache_;
  std::unique_ptr<FileManager<T>> manager_;
  platform::File file_;
  // Sees every write, growth and sync point of a main file; logs and reorganisation copies have none.
  Journal journal_;
  bool journaled_ = true;
  // The file in memory: reads (and writes inside the file) are copies instead of system calls. Optional: when the
  // file cannot be mapped, the descriptor does all the work.
  platform::MappedView view_;
  std::u16string openedPath_;
  T viewTriedAt_ = 0;  // file size at the last attempt to map, so that a failing map is not retried at once
  static constexpr std::uint32_t kAccessesBeforeMapping = 32;
  std::uint32_t accessesBeforeMapping_ = kAccessesBeforeMapping;
  std::uint32_t requestedBlockSize_;
  bool readOnly_ = false;
  std::uint32_t recordedMode_ = ReadOnly;
  std::u16string fullPath_;
  std::uint32_t generation_ = 0;
  bool headerDirty_ = false;
  bool open_ = false;
  bool byteSwapped_ = false;
  bool headerPresent_ = false;
  bool opening_ = false;  // an open is under way: a trapped exception closes the file again
  bool flushAfterChange_ = false;
  bool traceFile_ = false;
  std::uint32_t reorganizeRatio_ = 3;
  T filePosition_ = 0;
  T used_ = 0;
  T free_ = 0;
  std::uint8_t hashMode_ = CurrentHash;
  bool convertOnClose_ = false;
  // Since the caller's open: a change was asked for (into the log too) or a byte was written to the file. Only
  // then does close commit and sync.
  bool changedSinceOpen_ = false;
  // The iteration walks the main file (true) or still the log (false, also before any firstKey).
  bool iterationInMainFile_ = false;
  std::uint32_t errorCode_ = NoError;
  std::string errorMessage_;
  // The pending changes and the temporary file that holds them.
  std::unique_ptr<FileDB> log_;
  std::unique_ptr<platform::TempFile> logFile_;
  // This object is another's log: every record's value starts with a tag byte (file_db_log.h).
  bool isLog_ = false;
  std::vector<std::uint8_t> logValue_;
  static constexpr std::uint32_t kReadAheadSize = 128 * 1024;
  // A batch of fetches reads ahead only records smaller than this: a large value is better read by the caller.
  static constexpr std::uint32_t kBatchReadAheadRecord = 16 * 1024;
  std::vector<std::uint8_t> readAhead_;
  // While a fetchRun's walks run: the keys of its records (any write drops them).
  ScatteredKeys scatteredKeys_;
  T readAheadStart_ = 0;
  std::uint32_t readAheadLength_ = 0;  // 0: nothing read ahead (any write drops what was)
  static constexpr std::uint32_t kSequentialReadsBeforeReadAhead = 3;
  std::uint32_t sequentialReads_ = 0;  // record reads in a row that each started where the last one ended
  // Record bytes read by lookups and iteration, and record images being written.
  std::vector<std::uint8_t> recordBuffer_;
  // The bytes of the record last read: in the memory view of the file, or in recordBuffer_.
  const std::uint8_t* recordBytes_ = nullptr;
  // Keys filled from records so far: tells a walk whether its step filled the key.
  std::uint64_t keysFilled_ = 0;
  // Structure images (free-region lists, directory) on their way to or from the file.
  std::vector<std::uint8_t> ioBuffer_;
  // A growth is not written at once: its bytes (zeros, and whatever is written into them) collect here, at file
  // offsets writtenEnd_ to the file size, and go past the end of the file in one write when they reach
  // kGrowthBatch bytes, before any write to bytes on disk, and at every flush and close. So the disk sees the
  // writes in the order they were made, growths batched; reads of pending bytes are served from here.
  static constexpr std::size_t kGrowthBatch = 1u << 20;
  T writtenEnd_ = 0;
  std::vector<std::uint8_t> pendingGrowth_;
};

extern template class FileDB<std::uint32_t>;
extern template class FileDB<std::uint64_t>;

using FileDB32 = FileDB<std::uint32_t>;
using FileDB64 = FileDB<std::uint64_t>;

}  // namespace vanto::filedb
