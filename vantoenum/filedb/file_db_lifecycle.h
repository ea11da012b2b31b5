// Open, close, flush, sync, commit and rollback. Included by file_db.cpp only.
#pragma once

#include "filedb/file_db_reorganize.h"
#include "platform/file_hold.h"
#include "platform/filesystem.h"
#include "platform/folder_sync.h"
#include "platform/full_path.h"

namespace vanto::filedb {

template <class T>
bool FileDB<T>::writeHeader() {
  std::uint8_t h[Layout::kHeaderSize] = {};
  store32(h, header_.magic);
  store32(h + 4, header_.blockSize);
  storeAddress<T>(h + Layout::kHeaderDirAddress, header_.directoryAddress);
  store32(h + Layout::kHeaderDirSize, header_.directorySize);
  store32(h + Layout::kHeaderDepth, header_.depth);
  store32(h + Layout::kHeaderBlockCopy, header_.blockSizeCopy);
  store32(h + Layout::kHeaderCapacity, header_.bucketCapacity);
  storeAddress<T>(h + Layout::kHeaderFileSize, header_.fileSize);
  return writeAt(0, Layout::kHeaderSize, h);
}

// The statistics record: a zero word (or 8 zero bytes), then the used and the free byte counts.
template <class T>
bool FileDB<T>::storeStatistics() {
  std::uint8_t value[3 * sizeof(T)] = {};
  storeAddress<T>(value + sizeof(T), used_);
  storeAddress<T>(value + 2 * sizeof(T), free_);
  KeyData<T> key(kStatisticsKey, sizeof kStatisticsKey, value, sizeof value);
  key.setHashMode(hashMode_);
  return insertOrReplace(key);
}

// A file whose statistics record is found under the current hash uses it; every other file the legacy hash.
template <class T>
bool FileDB<T>::decideHashMode() {
  KeyData<T> key(kStatisticsKey, sizeof kStatisticsKey);
  used_ = 0;
  free_ = 0;
  for (std::uint8_t mode : {std::uint8_t(CurrentHash), std::uint8_t(LegacyHash)}) {
    key.setHashMode(mode);
    Bucket<T>* b = selectBucketForHash(key.hash);
    if (!b) return false;
    const std::int32_t i = findEntry(*b, key, true);
    if (i == -2) return false;
    if (i >= 0) {
      hashMode_ = mode;
      if (b->entryValueLength(static_cast<std::uint32_t>(i)) >= 3 * sizeof(T)) {
        used_ = loadAddress<T>(recordBytes_ + sizeof kStatisticsKey + sizeof(T));
        free_ = loadAddress<T>(recordBytes_ + sizeof kStatisticsKey + 2 * sizeof(T));
      }
      return true;
    }
  }
  hashMode_ = LegacyHash;
  return true;
}

template <class T>
bool FileDB<T>::loadExisting() {
  const std::uint32_t b = header_.blockSize;
  if (b < Layout::kMinBlockSize || (b & (b - 1)) != 0)
    throw detail::DamagedFile("Invalid block size in DB file");
  std::uint64_t actual = 0;
  if (!file_.size(&actual)) {
    fail(ReadFailed);
    return false;
  }
  // The cache has one slot per byte of a block; a block larger than the file would be a lie.
  if (header_.fileSize > actual || b > header_.fileSize)
    throw detail::DamagedFile("DB file shorter than its header says");
  writtenEnd_ = header_.fileSize;

  const std::uint32_t places = listCapacityFor(b);
  manager_.reset(new FileManager<T>(*this, places));
  ioBuffer_.resize(manager_->bytes());
  if (!readAt(Layout::kHeaderSize, manager_->bytes(), ioBuffer_.data(), true)) return false;
  if (load32(ioBuffer_.data()) != places) throw detail::DamagedFile("Free-region list of unexpected size in DB file");
  manager_->decode(ioBuffer_.data());
  if (manager_->count > places) throw detail::DamagedFile("Free-region count out of range in DB file");
  for (std::uint32_t i = 0; i < manager_->count; ++i)
    if (!validRegion(manager_->entries[i].address, manager_->entries[i].size))
      throw detail::DamagedFile("Free region outside the DB file");
  manager_->dirty = false;

  cache_.reset(new BucketCache<T>(b));
  if (!readDirectory()) return false;
  headerDirty_ = false;
  if (!decideHashMode()) return false;
  if (errorCode_ == KeyNotFound) errorCode_ = NoError;  // a file without statistics record is no failure
  return true;
}

template <class T>
void FileDB<T>::setUpNew() {
  const std::uint32_t b = blockSizeFor(requestedBlockSize_);
  header_ = FileHeader<T>{};
  header_.magic = Layout::kMagic;
  header_.blockSize = b;
  header_.fileSize = static_cast<T>(4 * std::uint64_t(b));
  // The first four blocks are a growth like any other: written at the first flush.
  writtenEnd_ = 0;
  pendingGrowth_.assign(static_cast<std::size_t>(header_.fileSize), 0);
  byteSwapped_ = false;
  errorCode_ = NoError;

  // Blocks 1 to 3 are free at first; the directory takes block 1, the bucket block 2, its reserve block 3.
  manager_.reset(new FileManager<T>(*this, listCapacityFor(b)));
  manager_->count = 1;
  manager_->entries[0] = FreeRegion<T>{3 * b, static_cast<T>(b)};
  manager_->dirty = true;
  cache_.reset(new BucketCache<T>(b));
  BucketDirectory<T>& d = cache_->directory;
  std::uint32_t size = b;
  d.address = manager_->allocate(size, false);
  d.byteSize = b;
  d.entryCount = b / Layout::kAddressSize;
  d.depth = 0;
  while ((1u << d.depth) < d.entryCount) ++d.depth;
  std::unique_ptr<Bucket<T>> first = createBucket(0);
  if (d.address == 0 || !first) return;
  d.entries.assign(d.entryCount, first->address);
  d.dirty = true;
  cache_->index.set(first->address, 0);
  cache_->current = first.get();
  cache_->currentSlot = 0;
  cache_->slot(0) = std::move(first);

  header_.directoryAddress = d.address;
  header_.directorySize = d.byteSize;
  header_.depth = d.depth;
  header_.blockSizeCopy = b;
  header_.bucketCapacity = bucketCapacityFor(b);
  used_ = static_cast<T>(3 * std::uint64_t(b));
  free_ = b;
  hashMode_ = CurrentHash;
  headerDirty_ = true;
}

template <class T>
void FileDB<T>::discardStructures() {
  cache_.reset();
  manager_.reset();
  std::vector<std::uint8_t>().swap(pendingGrowth_);
}

template <class T>
bool FileDB<T>::openFile(const std::u16string& path, std::uint32_t mode, bool useLog) {
  if (open_) {
    fail(AlreadyOpen);
    return false;
  }
  headerPresent_ = false;
  recordedMode_ = mode;
  errorCode_ = NoError;
  readOnly_ = false;
  convertOnClose_ = false;
  ++generation_;

  platform::FileAccess access = platform::FileAccess::ReadWrite;
  platform::FileCreation creation = platform::FileCreation::OpenExisting;
  if (!mapOpenMode(mode, &access, &creation)) return false;
  opening_ = true;
  // Other openers may read the file but not write it while this object has it open (the hold).
  bool opened = platform::FileHold::open(&file_, path, access, creation);
  bool created = mode == CreateNew || mode == CreateAlways;
  if (!opened && mode == OpenAlways) {
    opened = platform::FileHold::open(&file_, path, platform::FileAccess::ReadWrite, platform::FileCreation::CreateNew);
    created = true;
  }
  if (!opened) {
    opening_ = false;
    fail(OpenFailed);
    return false;
  }
  return openHeldFile(path, mode, useLog, created);
}

// The object's hold was kept across a replacement of the file: it reads what the path holds now.
template <class T>
bool FileDB<T>::reopenHeldFile() {
  if (!file_.isOpen()) return false;
  const std::uint32_t mode = recordedMode_;
  headerPresent_ = false;
  errorCode_ = NoError;
  readOnly_ = false;
  convertOnClose_ = false;
  ++generation_;  // addresses into the file before are stale
  platform::FileAccess access = platform::FileAccess::ReadWrite;
  platform::FileCreation creation = platform::FileCreation::OpenExisting;
  if (!mapOpenMode(mode, &access, &creation)) return false;
  opening_ = true;
  return openHeldFile(fullPath_, mode, false, false);
}

template <class T>
bool FileDB<T>::openHeldFile(const std::u16string& path, std::uint32_t mode, bool useLog, bool created) {
  filePosition_ = 0;
  writtenEnd_ = 0;
  pendingGrowth_.clear();
  openedPath_ = path;
  viewTriedAt_ = 0;
  accessesBeforeMapping_ = kAccessesBeforeMapping;
  readAheadLength_ = 0;
  sequentialReads_ = 0;

  if (journaled_ && !recoverBeforeReading(path, mode, created)) return false;
  const bool isNew = !headerPresent_;
  if (headerPresent_ && !loadContent(mode)) return false;
  if (!completeOpen(path)) return false;
  if (useLog) attachLog();
  if (log_ && journal_.attached()) {
    // Commits through the log are durable, and build on a file that is on disk itself, under its name: so a
    // commit of nothing on a new file leaves it there too.
    if (isNew && file_.sync()) platform::FolderSync::namesOf(fullPath_);
    journal_.setMode(Journal::Mode::Commits);
  }
  return true;
}

template <class T>
bool FileDB<T>::recoverBeforeReading(const std::u16string& path, std::uint32_t mode, bool created) {
  (void)mode;
  const std::u16string journalPath = Journal::pathFor(path);
  if (created) {
    // New content: a journal beside it belongs to nothing.
    Journal::discard(journalPath);
  } else if (readOnly_) {
    if (!Journal::waitsForRecovery(path)) return true;
    // A reader may not write: a writer of its own puts the file right, then the file is opened again.
    file_.close();
    bool recovered = false;
    bool refused = false;
    {
      FileDB<T> writer(requestedBlockSize_);
      recovered = writer.open(path, OpenExisting, false);
      // Another opener holds the file (a writer, or readers that found the journal too): it, or the next writer,
      // recovers it, and this opener is refused as by any holder.
      refused = !recovered && writer.errorCode() == OpenFailed &&
                platform::lastError() == platform::errorSharingViolation();
      recovered = writer.close(false) && recovered;
    }
    const bool reopened =
        recovered && platform::FileHold::open(&file_, path, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
    if (refused || (recovered && !reopened)) {
      opening_ = false;
      fail(OpenFailed);
      return false;
    }
    if (!reopened) {
      file_.close();
      opening_ = false;
      errorCode_ = StructuralError;
      errorMessage_ = "DB file waits for the recovery of an interrupted change, which only an opener that may write "
                      "it can make";
      return false;
    }
    return true;
  } else {
    Journal::Recovery r;
    if (!Journal::recover(file_, journalPath, &r)) {
      file_.close();
      opening_ = false;
      errorCode_ = StructuralError;
      errorMessage_ = "DB file waits for the recovery of an interrupted change, which failed";
      return false;
    }
    // A file whose creation had not finished is set up as a new one.
    if (r.emptied) headerPresent_ = false;
  }
  if (!readOnly_) journal_.attach(file_, journalPath, Journal::Mode::Flushes);
  return true;
}

template <class T>
void FileDB<T>::dropFailedTransaction() {
  journal_.abandon();
  discardStructures();
  view_.unmap();
  viewTriedAt_ = 0;
  readAheadLength_ = 0;
  sequentialReads_ = 0;
  filePosition_ = 0;
  iterationInMainFile_ = false;
  ++generation_;  // addresses into the dropped state are stale
  // The file with the committed pages that the journal holds is the last committed state: it is read again.
  bool reloaded = false;
  try {
    reloaded = readHeader() == HeaderRead::Loaded && loadExisting();
  } catch (...) {
    reloaded = false;
  }
  if (!reloaded) {
    // The device fails even to read: nothing more may reach the file; its next opener recovers it.
    discardStructures();
    journal_.detach();
    file_.close();
    open_ = false;
  }
}

template <class T>
bool FileDB<T>::mapOpenMode(std::uint32_t mode, platform::FileAccess* access, platform::FileCreation* creation) {
  switch (mode) {
    case CreateNew:
      *creation = platform::FileCreation::CreateNew;
      recordedMode_ = OpenExisting;
      return true;
    case CreateAlways:
      *creation = platform::FileCreation::CreateAlways;
      recordedMode_ = OpenExisting;
      return true;
    case ReadOnly:
      *access = platform::FileAccess::Read;
      readOnly_ = true;
      headerPresent_ = true;
      return true;
    case OpenExisting:
    case OpenAlways:
      headerPresent_ = true;
      return true;
    default:
      fail(UnknownOpenMode);
      return false;
  }
}

template <class T>
typename FileDB<T>::HeaderRead FileDB<T>::readHeader() {
  byteSwapped_ = false;
  std::uint8_t h[Layout::kHeaderSize];
  std::size_t got = 0;
  if (!file_.readAt(0, h, sizeof h, &got) || got != sizeof h) return HeaderRead::Short;
  const std::uint32_t magic = load32(h);
  if (magic == Layout::kMagicSwapped) {
    byteSwapped_ = true;
    reverseWords(h, sizeof h);
  } else if (magic != Layout::kMagic) {
    return HeaderRead::Foreign;
  }
  header_.magic = load32(h);
  header_.blockSize = load32(h + 4);
  header_.directoryAddress = loadAddress<T>(h + Layout::kHeaderDirAddress);
  header_.directorySize = load32(h + Layout::kHeaderDirSize);
  header_.depth = load32(h + Layout::kHeaderDepth);
  header_.blockSizeCopy = load32(h + Layout::kHeaderBlockCopy);
  header_.bucketCapacity = load32(h + Layout::kHeaderCapacity);
  header_.fileSize = loadAddress<T>(h + Layout::kHeaderFileSize);
  // Changes to a file of the other byte order are refused: it is opened for reading only.
  if (byteSwapped_) readOnly_ = true;
  return HeaderRead::Loaded;
}

template <class T>
bool FileDB<T>::loadContent(std::uint32_t mode) {
  open_ = true;
  switch (readHeader()) {
    case HeaderRead::Loaded:
      if (loadExisting()) return true;
      abandonOpen();
      return false;
    case HeaderRead::Short:
      // An empty (or truncated) file that may be created is set up as a new one.
      if (mode == OpenAlways) {
        headerPresent_ = false;
        open_ = false;
        return true;
      }
      break;
    case HeaderRead::Foreign:
      break;
  }
  abandonOpen();
  fail(NoSuchFile);
  return false;
}

template <class T>
bool FileDB<T>::completeOpen(const std::u16string& path) {
  const bool isNew = !headerPresent_;
  if (isNew) {
    setUpNew();
    if (errorCode_ != NoError || !cache_ || !cache_->current) {
      abandonOpen();
      return false;
    }
  }
  fullPath_ = platform::fullPath(path);
  open_ = true;
  opening_ = false;
  if (isNew) {
    headerPresent_ = true;
    flush(false);
  }
  return true;
}

template <class T>
void FileDB<T>::abandonOpen() {
  discardStructures();
  view_.unmap();
  file_.close();
  open_ = false;
  opening_ = false;
}

template <class T>
bool FileDB<T>::open(const std::u16string& path, std::uint32_t mode, bool useLog) {
  // Here, not in openFile: a reorganisation opens the file again in the middle of a changed session.
  changedSinceOpen_ = false;
  try {
    return openFile(path, mode, useLog);
  } catch (const std::exception& e) {
    if (opening_) abandonOpen();
    return trapStandard(e);
  } catch (...) {
    if (opening_) abandonOpen();
    return trapUnknown("Unknown exception caught when opening DB file");
  }
}

template <class T>
bool FileDB<T>::flush(bool onlyWhenOptionOn) {
  if (onlyWhenOptionOn && !flushAfterChange_) return true;
  // A file opened for reading has nothing to write.
  if (readOnly_ || !cache_) return true;
  if (!storeStatistics()) return false;
  if (!settleGrowth()) return false;
  if (headerDirty_) {
    headerDirty_ = false;
    if (!writeHeader()) return false;
  }
  for (std::unique_ptr<Bucket<T>>& slot : cache_->slots)
    if (slot && slot->dirty && !writeBucket(*slot)) return false;
  if (cache_->directory.dirty && !writeDirectory()) return false;
  if (manager_->dirty && !manager_->writeBack()) return false;
  // The file holds a whole flush now: without a log, its cycle ends (a commit's writes stay held until its sync).
  if (journal_.attached() && !durable() && !journal_.endFlush()) return false;
  return reorganizeWhenMostlyFree();
}

template <class T>
bool FileDB<T>::syncFile() {
  return trapped("Unknown exception caught when synchronizing DB file", [&] {
    if (!requireOpen()) return false;
    if (durable()) {
      // The writes since the last commit, held back until now, reach the file all or nothing. A reorganisation
      // that the flush calls for waits until the commit is durable: whatever becomes of it, the commit stays.
      const std::uint32_t ratio = reorganizeRatio_;
      reorganizeRatio_ = 0;
      const bool flushed = flush(false);
      reorganizeRatio_ = ratio;
      if (flushed && journal_.commit(header_.fileSize)) return reorganizeWhenMostlyFree();
      const std::uint32_t code = flushed ? std::uint32_t(SyncFailed) : errorCode_;
      dropFailedTransaction();
      fail(code);
      return false;
    }
    if (!flush(false)) return false;
    if (readOnly_) return true;
    if (!file_.isOpen() || !view_.flush() || !file_.sync()) {
      fail(SyncFailed);
      return false;
    }
    return true;
  });
}

template <class T>
bool FileDB<T>::commit() {
  return trapped("Unknown exception caught when committing DB file", [&] {
    if (!requireOpen()) return false;
    if (!log_) return syncFile();
    return commitLog();
  });
}

template <class T>
bool FileDB<T>::rollback() {
  return trapped("Unknown exception caught when rolling back DB file", [&] {
    if (!requireOpen()) return false;
    if (!log_) {
      fail(NoLogFile);
      return false;
    }
    emptyLog();
    return true;
  });
}

template <class T>
bool FileDB<T>::closeFile(bool commitFirst, CloseKind kind) {
  if (!requireOpen()) return false;
  const bool hadLog = log_ != nullptr;
  // A commit that failed leaves the log's changes unapplied, and the log is dropped below: that close reports it
  // (a failed flush alone is not close's failure).
  bool committed = true;
  if (commitFirst && changedSinceOpen_) {
    committed = commit() || !hadLog;
  }
  const std::uint32_t commitError = errorCode_;
  if (hadLog) {
    log_->closeWithRemoval();
    log_.reset();
    logFile_.reset();
  }
  if (kind == CloseKind::Plain && (commitFirst || !hadLog)) {
    if (convertOnClose_) {
      convertOnClose_ = false;
      if (!reorganizeFile()) convertOnClose_ = true;
      // The reorganisation could not open the file again: nothing left to close; what was committed is in the file,
      // and the failure is reported.
      if (!open_) return false;
    } else if (changedSinceOpen_ && !syncFile() && !open_) {
      // (A file that nothing changed keeps its bytes and time stamp: no statistics record rewritten, no sync.)
      // A reorganisation that the sync's flush called for could not open the file again.
      return false;
    }
  }
  bool ok = true;
  if (kind == CloseKind::Removing) {
    // The file goes: what is still dirty in memory need not reach it.
    discardStructures();
  } else if (cache_) {
    // The cache writes what is still dirty, then the directory; then the list.
    for (std::unique_ptr<Bucket<T>>& slot : cache_->slots)
      if (slot) ok = releaseBucket(*slot) && ok;
    if (cache_->directory.dirty) ok = writeDirectory() && ok;
  }
  if (manager_) ok = manager_->writeBack() && ok;
  if (kind != CloseKind::Removing) ok = settleGrowth() && ok;
  if (journal_.attached()) {
    // What close wrote reaches the file whole; a file about to be replaced keeps its last commit.
    if (durable() && kind == CloseKind::Plain && journal_.holding()) ok = journal_.commit(header_.fileSize) && ok;
    // A journal that had to stay belongs to the old file's bytes: that file must not be replaced.
    if (!journal_.detach() && kind == CloseKind::ForReplacement) committed = false;
  }
  (void)ok;  // like a failed flush, a failed write-back here is not close's failure
  discardStructures();
  view_.unmap();
  if (kind != CloseKind::ForReplacement) file_.close();  // a file to be replaced stays held
  open_ = false;
  if (kind == CloseKind::Removing && !platform::removeFile(fullPath_)) {
    fail(CloseFailed);
    return false;
  }
  if (!committed) errorCode_ = commitError;
  return committed;
}

template <class T>
bool FileDB<T>::close(bool commit) {
  return trapped("Unknown exception caught when closing DB file", [&] { return closeFile(commit, CloseKind::Plain); });
}

}  // namespace vanto::filedb
