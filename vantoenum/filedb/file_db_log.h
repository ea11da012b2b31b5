// The log: a second database file of the same variant and block size in the engine's temporary folder that holds
// the changes pending until commit. Included by file_db.cpp only.
//
// A record of value length 0 in the log marks a removal. So that a real empty value is not taken for one, every
// other record of the log carries a tag byte in front of its value: the log's value is the tag followed by the
// caller's bytes, and every key filled from the log has the tag stripped (its value starts one byte later and is
// one byte shorter). Only the log, a temporary file that nothing else reads, has this form; main files do not.
#pragma once

#include "filedb/file_db_store.h"

namespace vanto::filedb {

namespace detail {
constexpr std::uint8_t kLiveTag = 1;
}  // namespace detail

template <class T>
void FileDB<T>::stripLogTag(BasicKey<T>& key) {
  if (key.valueLength == 0) return;
  key.valueLength -= 1;
  if (key.kind == KindKeyData) {
    KeyData<T>& k = static_cast<KeyData<T>&>(key);
    if (k.valueBytes) k.valueBytes += 1;
  } else if (key.kind == KindKeyAddress) {
    static_cast<KeyAddress<T>&>(key).valueAddress += 1;
  }
}

// Makes a new log. Without one (no temporary file, or it cannot be opened) the object simply has no log.
template <class T>
void FileDB<T>::attachLog() {
  log_.reset();
  logFile_.reset(new platform::TempFile());
  if (logFile_->uniqueNumber() == 0) {
    logFile_.reset();
    return;
  }
  log_.reset(new FileDB<T>(header_.blockSize));
  log_->isLog_ = true;
  log_->journaled_ = false;  // a log that dies with its process is dropped anyway
  if (!log_->open(logFile_->path(), CreateAlways, false)) {
    log_.reset();
    logFile_.reset();
  }
}

template <class T>
bool FileDB<T>::closeWithRemoval() {
  return trapped("Unknown exception caught when closing DB file", [&] { return closeFile(false, CloseKind::Removing); });
}

// Drops what the log holds: its file is deleted and made anew at the same path. When that fails the object keeps
// a closed log, whose store and remove fail (1003) until the object is closed.
template <class T>
bool FileDB<T>::emptyLog() {
  const std::u16string path = log_->fullPath_;
  if (log_->isOpen()) log_->closeWithRemoval();
  if (log_->open(path, CreateNew, false) || !logFile_) return log_->isOpen();
  // The name was free for a moment, and another process's temporary file took it: that file is not the log's to
  // delete, and the log moves to a name of its own.
  logFile_->forget();
  std::unique_ptr<platform::TempFile> fresh(new platform::TempFile());
  if (fresh->uniqueNumber() == 0) return false;
  logFile_ = std::move(fresh);
  return log_->open(logFile_->path(), CreateAlways, false);
}

template <class T>
bool FileDB<T>::storeInLog(BasicKey<T>& key, bool replace) {
  if (key.valueLength == 0xFFFFFFFFu) {
    fail(AllocateFailed);
    return false;
  }
  if (key.kind == KindKeyData) {
    const KeyData<T>& k = static_cast<const KeyData<T>&>(key);
    logValue_.resize(std::size_t(key.valueLength) + 1);
    logValue_[0] = detail::kLiveTag;
    if (key.valueLength != 0 && k.valueBytes) std::memcpy(logValue_.data() + 1, k.valueBytes, key.valueLength);
    KeyData<T> tagged;
    tagged.assign(key);
    tagged.setValue(logValue_.data(), key.valueLength + 1);
    return log_->store(tagged, replace) && log_->flush(true);
  }
  // The value stays with the caller: reserve room for the tag and the value, write the tag, and hand out the
  // place just after it.
  KeyAddress<T> tagged;
  tagged.assign(key);
  tagged.valueLength = key.valueLength + 1;
  if (!log_->store(tagged, replace)) return false;
  const std::uint8_t tag = detail::kLiveTag;
  if (!log_->rewriteAt(tagged.valueAddress, 1, &tag)) return false;
  if (key.kind == KindKeyAddress) {
    KeyAddress<T>& k = static_cast<KeyAddress<T>&>(key);
    k.owner = log_.get();
    k.valueAddress = static_cast<T>(tagged.valueAddress + 1);
    k.ownerGeneration = tagged.ownerGeneration;
  }
  return log_->flush(true);
}

// 1: the log holds a value (the key is filled from it); 0: the log marks the key removed; -1: the log does not
// hold the key; -2: the log failed (its code is on the log).
template <class T>
int FileDB<T>::fetchFromLog(BasicKey<T>& key) {
  // A closed log (its emptying failed) holds nothing.
  if (!log_->isOpen()) return -1;
  if (log_->fetch(key)) {
    if (key.valueLength == 0) return 0;
    stripLogTag(key);
    return 1;
  }
  return log_->errorCode() == KeyNotFound ? -1 : -2;
}

// Whether the log holds a record (a value or a removal) for the key; the test reads no value.
template <class T>
bool FileDB<T>::logHolds(const BasicKey<T>& key) {
  if (!log_ || !log_->isOpen()) return false;
  KeyAddress<T> probe;
  probe.assign(key);
  return log_->fetch(probe);
}

template <class T>
bool FileDB<T>::removeWithLog(BasicKey<T>& key) {
  if (fetchKey(key)) {
    // A key that the log already marks removed is gone: removing it again fails as for any absent key.
    KeyAddress<T> probe;
    probe.assign(key);
    if (log_->isOpen() && log_->fetch(probe) && probe.valueLength == 0) {
      fail(KeyNotFound);
      return false;
    }
    KeyData<T> marker;
    marker.assign(key);
    marker.setValue(nullptr, 0);
    return log_->store(marker, true) && log_->flush(true);
  }
  // A failing main file says nothing about the key; only an absent key may be one that the log alone holds.
  if (errorCode_ != KeyNotFound) return false;
  return log_->remove(key);
}

// The next record of the log that holds a value, with its tag stripped; false at the end of the log (1020 on the
// log) or when the log fails.
template <class T>
bool FileDB<T>::nextLiveInLog(BasicKey<T>& key, bool first) {
  if (!log_->isOpen()) return false;
  bool found = first ? log_->firstKey(key) : log_->nextKey(key);
  while (found && key.valueLength == 0) found = log_->nextKey(key);
  if (found) stripLogTag(key);
  return found;
}

// Applies every record of the log to the main file. A failure stops it; the log keeps all its records, and the
// next commit applies them again (replacing and removing are idempotent).
template <class T>
bool FileDB<T>::applyLog() {
  if (!log_->isOpen()) return true;
  KeyData<T> k;
  for (bool more = log_->firstKey(k); more; more = log_->nextKey(k)) {
    if (k.valueLength != 0) {
      k.setValue(k.valueBytes + 1, k.valueLength - 1);  // the tag
      k.setHashMode(hashMode_);
      if (!insertOrReplace(k)) return false;
    } else {
      k.setHashMode(hashMode_);
      // A key that the main file does not hold counts as removed.
      if (!removeRecord(k) && errorCode_ != KeyNotFound) return false;
    }
  }
  return log_->errorCode() == NoNextElement;
}

template <class T>
bool FileDB<T>::commitLog() {
  if (traceFile_) {
    writeTrace();
    log_->writeTrace();
  }
  // The log's own growth is written first: a device that cannot take it would not take the main file's either,
  // and the commit then fails before it changes anything.
  if (!log_->settleGrowth()) {
    fail(WriteFailed);
    return false;
  }
  if (!applyLog()) {
    // Nothing of it reached the file: memory goes back to the file's state, and the log keeps every record.
    const std::uint32_t code = errorCode_;
    if (durable()) dropFailedTransaction();
    fail(code);
    return false;
  }
  if (traceFile_) writeTrace();
  // The log is emptied only once what it held is on disk in the main file: a commit that could not make it
  // durable fails and keeps the log for the next commit.
  if (!syncFile()) {
    // The commit is in the file, but a reorganisation after it left the object closed: the log's records went
    // where they belong, and are not applied again; the failure is still reported.
    if (!open_ && errorCode_ == ReorganizeFailed) emptyLog();
    return false;
  }
  emptyLog();
  return true;
}

}  // namespace vanto::filedb
