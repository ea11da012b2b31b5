// Reorganisation (every record copied into a fresh file that then takes the old one's place) and the trace file.
// Included by file_db.cpp only.
#pragma once

#include <cstdio>

#include "filedb/abandoned_copies.h"
#include "filedb/file_db_log.h"
#include "platform/file_hold.h"
#include "platform/filesystem.h"

namespace vanto::filedb {

template <class T>
bool FileDB<T>::reorganizeFile() {
  if (!requireOpen()) return false;
  // Rewriting the file is a change: a file opened for reading is not replaced behind its opener's back.
  if (readOnly_) {
    fail(FileReadOnly);
    return false;
  }
  const std::uint32_t ratio = reorganizeRatio_;
  reorganizeRatio_ = 0;  // no flush during the work starts another reorganisation
  // The file first holds a whole flush, so that it is sound whether or not the copy replaces it.
  if (!flush(false)) {
    reorganizeRatio_ = ratio;
    fail(ReorganizeFailed);
    return false;
  }

  const std::u16string folder = platform::temporaryFolder();
  // Copies of reorganisations that were killed part-way go first, so that they do not pile up.
  removeAbandonedCopies(folder);
  const std::uint32_t unique = platform::createTempFileName(folder, u"~dbf");
  const std::u16string copyPath = unique == 0 ? std::u16string() : platform::composeTempFileName(folder, u"~dbf", unique);
  std::unique_ptr<FileDB<T>> copy(new FileDB<T>(header_.blockSize));
  copy->reorganizeRatio_ = 0;
  copy->journaled_ = false;  // a copy cut short is never used
  if (copyPath.empty() || !copy->open(copyPath, CreateAlways, false)) {
    reorganizeRatio_ = ratio;
    fail(ReorganizeFailed);
    return false;
  }

  std::unique_ptr<FileDB<T>> log = std::move(log_);  // the copy reads the main file only
  auto putLogBack = [&] {
    log_ = std::move(log);
    if (log_ && journal_.attached()) journal_.setMode(Journal::Mode::Commits);
  };
  auto giveBack = [&] {
    putLogBack();
    reorganizeRatio_ = ratio;
    fail(ReorganizeFailed);
    return false;
  };
  bool copied = true;
  KeyData<T> key;
  bool more = firstKey(key);
  for (; more; more = nextKey(key)) {
    if (!copy->store(key, true)) {
      copied = false;
      break;
    }
  }
  if (!more && errorCode_ != NoNextElement) copied = false;  // the iteration itself failed
  // The copy must be on disk before it replaces anything.
  copied = copied && copy->commit();
  copied = copy->close(false) && copied;
  copy.reset();
  if (!copied) {
    platform::removeFile(copyPath);
    return giveBack();
  }

  convertOnClose_ = false;  // the copy uses the current hash
  // The hold on the file never lapses here: the new file is held before the old one is let go, so no other
  // opener ever sees the path between the two (platform/file_hold.h).
  const bool replaced =
      closeFile(false, CloseKind::ForReplacement) && platform::FileHold::replace(&file_, copyPath, fullPath_);
  if (!replaced) platform::removeFile(copyPath);
  const bool reopened = reopenHeldFile();
  if (!replaced) return giveBack();
  putLogBack();
  reorganizeRatio_ = ratio;
  return reopened;
}

template <class T>
bool FileDB<T>::reorganize() {
  return trapped("Unknown exception caught when reorganizing DB file", [&] { return reorganizeFile(); });
}

// The test at the end of every full flush: a file of more than 200 blocks of which more than 1/ratio is free.
template <class T>
bool FileDB<T>::reorganizeWhenMostlyFree() {
  if (reorganizeRatio_ == 0 || readOnly_) return true;
  const std::uint64_t size = header_.fileSize;
  if (size > 200 * std::uint64_t(header_.blockSize) && std::uint64_t(free_) > size / reorganizeRatio_) {
    // A failure that leaves the object open on a sound file (the old one or the copy) is not the flush's; one
    // that leaves it closed is: what was flushed is in the file, but the caller no longer has it open.
    if (!reorganizeFile() && !open_) {
      fail(ReorganizeFailed);
      return false;
    }
  }
  return true;
}

// Appends one trace block for this object's records (a log's live records first, when one is attached) to the
// database's path with ".trace" appended. Nothing is written when that file cannot be opened.
template <class T>
void FileDB<T>::writeTrace() {
  static const char kHex[] = "0123456789abcdef";
  const std::u16string path = fullPath_ + u".trace";
  std::string text = "\nBegin of trace\n";
  KeyData<T> key;
  key.setHashMode(hashMode_);
  char numbers[96];
  for (bool more = firstKey(key); more; more = nextKey(key)) {
    text += "Key = ";
    for (std::uint32_t i = 0; i < key.keyLength; ++i) {
      text += kHex[key.keyBytes[i] >> 4];
      text += kHex[key.keyBytes[i] & 0xF];
      if (i % 4 == 3) text += ' ';
    }
    // A log's own trace lists its records as the caller stored them: a value without its tag.
    const std::uint32_t valueSize = isLog_ && key.valueLength != 0 ? key.valueLength - 1 : key.valueLength;
    std::snprintf(numbers, sizeof numbers, ", key size = %u, hash = %08x, value size = %u\n", key.keyLength, key.hash,
                  valueSize);
    text += numbers;
    // Large files go out in pieces, so that the text never holds the whole listing.
    if (text.size() >= (1u << 20)) {
      if (!platform::appendTextFile(path, text)) return;
      text.clear();
    }
  }
  platform::appendTextFile(path, text);
}

}  // namespace vanto::filedb
