// FileDB: construction, positioned I/O, errors and options. Included by file_db.cpp only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "filedb/file_db.h"
#include "platform/byte_range.h"
#include "platform/text.h"

namespace vanto::filedb {

namespace detail {

// Objects constructed so far in the process, per variant. Atomic: objects may be constructed on several threads
// at once, and each must still get a generation of its own.
template <class T>
std::atomic<std::uint32_t>& constructedCount() {
  static std::atomic<std::uint32_t> count{0};
  return count;
}

// Raised when a structure read from the file contradicts itself or the file; trapped as error 1024.
class DamagedFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace detail

template <class T>
FileDB<T>::FileDB(std::uint32_t blockSize) : requestedBlockSize_(blockSize) {
  generation_ = 16u * (detail::constructedCount<T>().fetch_add(1, std::memory_order_relaxed) + 1u);
}

template <class T>
FileDB<T>::~FileDB() {
  if (open_) close(true);
}

template <class T>
std::uint32_t FileDB<T>::blockSizeFor(std::uint32_t requested) {
  std::uint32_t b = 1;
  while (b <= requested / 2) b <<= 1;
  if (requested == 0 || b < Layout::kMinBlockSize) b = Layout::kMinBlockSize;
  return b;
}

template <class T>
bool FileDB<T>::viewCovers(T offset, std::uint32_t count, bool mayRemap) {
  // While a commit holds its writes back, the view shows the file without them.
  if (journal_.holding()) return false;
  // Pending growth is not in the file yet: the view must not touch it.
  if (!platform::rangeWithin(offset, count, writtenEnd_)) return false;
  const std::uint64_t end = std::uint64_t(offset) + count;
  if (end <= view_.reach()) return true;
  if (!mayRemap || writtenEnd_ == viewTriedAt_ || !file_.isOpen()) return false;
  // Mapping a file, and unmapping it at close, costs as much as some dozens of positioned reads: an object that
  // only opens its file and reads a few records (a container read for its version) never maps it.
  if (accessesBeforeMapping_ > 0) {
    --accessesBeforeMapping_;
    return false;
  }
  viewTriedAt_ = writtenEnd_;
  view_.map(file_, writtenEnd_, !readOnly_);
  return end <= view_.reach();
}

template <class T>
const std::uint8_t* FileDB<T>::readAhead(T offset, std::uint32_t count) {
  // The common case of a random read, first and cheaply.
  if ((offset != filePosition_ && readAheadLength_ == 0) || journal_.holding()) {
    sequentialReads_ = 0;
    return nullptr;
  }
  if (count == 0 || !platform::rangeWithin(offset, count, writtenEnd_)) return nullptr;
  const std::uint64_t end = std::uint64_t(offset) + count;
  if (offset >= readAheadStart_ && end <= std::uint64_t(readAheadStart_) + readAheadLength_)
    return readAhead_.data() + (offset - readAheadStart_);
  // Only a run of reads is read ahead: a single read that happens to follow the last one (a flush's look-up of
  // the statistics record, say) reads no more than it asks for.
  if (offset != filePosition_) {
    sequentialReads_ = 0;
    return nullptr;
  }
  if (++sequentialReads_ < kSequentialReadsBeforeReadAhead || count > kReadAheadSize || !file_.isOpen()) return nullptr;
  const std::uint64_t want = std::min<std::uint64_t>(kReadAheadSize, std::uint64_t(writtenEnd_) - offset);
  return fillReadAhead(offset, static_cast<std::uint32_t>(want)) >= count ? readAhead_.data() : nullptr;
}

template <class T>
std::uint32_t FileDB<T>::fillReadAhead(T offset, std::uint32_t count) {
  readAhead_.resize(kReadAheadSize);
  std::size_t got = 0;
  readAheadLength_ = 0;
  if (!file_.readAt(offset, readAhead_.data(), std::min<std::size_t>(count, kReadAheadSize), &got)) return 0;
  readAheadStart_ = offset;
  readAheadLength_ = static_cast<std::uint32_t>(got);
  return readAheadLength_;
}

template <class T>
bool FileDB<T>::readAt(T offset, std::uint32_t count, void* buffer, bool reverse) {
  if (!requireOpen()) return false;
  if (journal_.holding()) {
    if (!journal_.read(offset, buffer, count)) {
      fail(ReadFailed);
      return false;
    }
    filePosition_ = static_cast<T>(offset + count);
    if (reverse && byteSwapped_) reverseWords(static_cast<std::uint8_t*>(buffer), count);
    return true;
  }
  // An address from a damaged file may lie so near the top of the range that its end wraps around.
  if (!platform::rangeWithin(offset, count, std::numeric_limits<T>::max())) {
    fail(ReadFailed);
    return false;
  }
  const std::uint64_t end = std::uint64_t(offset) + count;
  const std::uint64_t pendingEnd = std::uint64_t(writtenEnd_) + pendingGrowth_.size();
  if (end > std::uint64_t(writtenEnd_) && end <= pendingEnd) {
    if (offset >= writtenEnd_) {
      std::memcpy(buffer, pendingGrowth_.data() + (offset - writtenEnd_), count);
      filePosition_ = static_cast<T>(end);
      if (reverse && byteSwapped_) reverseWords(static_cast<std::uint8_t*>(buffer), count);
      return true;
    }
    // Partly on disk, partly pending: the pending bytes go to the file first.
    if (!settleGrowth()) return false;
  }
  if (!reverse) {
    if (const std::uint8_t* ahead = readAhead(offset, count)) {
      std::memcpy(buffer, ahead, count);
      filePosition_ = static_cast<T>(offset + count);
      return true;
    }
  }
  if (count != 0 && viewCovers(offset, count, true)) {
    std::memcpy(buffer, view_.data() + offset, count);
    filePosition_ = static_cast<T>(offset + count);
    if (reverse && byteSwapped_) reverseWords(static_cast<std::uint8_t*>(buffer), count);
    return true;
  }
  std::size_t got = 0;
  if (!file_.readAt(offset, buffer, count, &got) || got != count) {
    fail(ReadFailed);
    return false;
  }
  filePosition_ = static_cast<T>(offset + count);
  if (reverse && byteSwapped_) reverseWords(static_cast<std::uint8_t*>(buffer), count);
  return true;
}

template <class T>
bool FileDB<T>::readRun(T offset, std::uint32_t count, std::uint32_t firstLength, std::uint32_t length,
                        std::uint32_t gap, void* buffer) {
  if (!requireOpen()) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t at = offset;
  std::uint32_t piece = firstLength == 0 ? length : firstLength;
  for (std::uint32_t left = count; left > 0; piece = length) {
    piece = std::min(piece, left);
    if (!platform::rangeWithin(at, piece, std::numeric_limits<T>::max())) {
      fail(ReadFailed);
      return false;
    }
    const std::uint64_t end = at + piece;
    if (readAheadLength_ != 0 && at >= readAheadStart_ && end <= std::uint64_t(readAheadStart_) + readAheadLength_ &&
        !journal_.holding()) {
      // The bytes that a fetch of these records read ahead.
      std::memcpy(out, readAhead_.data() + (at - readAheadStart_), piece);
      filePosition_ = static_cast<T>(end);
    } else if (!readAt(static_cast<T>(at), piece, out, false)) {
      return false;
    }
    out += piece;
    left -= piece;
    // The next piece's place is checked at the top of the loop; end + gap must not wrap around before it.
    if (left > 0 && gap > std::numeric_limits<T>::max() - end) {
      fail(ReadFailed);
      return false;
    }
    at = end + gap;
  }
  return true;
}

template <class T>
bool FileDB<T>::writeAt(T offset, std::uint32_t count, const void* bytes) {
  return writeBytes(offset, count, bytes, false);
}

template <class T>
bool FileDB<T>::rewriteAt(T offset, std::uint32_t count, const void* bytes) {
  return writeBytes(offset, count, bytes, true);
}

template <class T>
bool FileDB<T>::writeBytes(T offset, std::uint32_t count, const void* bytes, bool inPlaceRewrite) {
  if (!requireWritable()) return false;
  changedSinceOpen_ = true;
  // Buckets that fetches checked where they lie are checked again after any change to the file, and bytes read
  // ahead are read again.
  if (cache_) cache_->checked.clear();
  readAheadLength_ = 0;
  scatteredKeys_.clear();
  if (!platform::rangeWithin(offset, count, std::numeric_limits<T>::max())) {
    fail(WriteFailed);
    return false;
  }
  const std::uint64_t end = std::uint64_t(offset) + count;
  if (count != 0 && !pendingGrowth_.empty()) {
    if (offset >= writtenEnd_ && end <= std::uint64_t(writtenEnd_) + pendingGrowth_.size()) {
      std::memcpy(pendingGrowth_.data() + (offset - writtenEnd_), bytes, count);
      filePosition_ = static_cast<T>(end);
      return true;
    }
    // A change of bytes on disk (or a growth beyond the file size) waits for the growth before it, so that no
    // structure or new record on disk refers to bytes that are not there, nor takes the place of what the last
    // flush left there, before the growth is known to have succeeded. Only a record's own bytes rewritten in
    // place may pass.
    if (!(inPlaceRewrite && end <= std::uint64_t(writtenEnd_)) && !settleGrowth()) return false;
  }
  // The journal sees every write: a commit holds it back, a flush cycle first saves the old bytes it replaces.
  // Where views cannot reach beyond the end, writes do not map the file anew: a growing file would be mapped
  // again at nearly every growth. Reads map it when they need to.
  const bool journaled = journal_.attached() && count != 0;
  if (journaled && durable()) {
    if (!journal_.hold(offset, bytes, count, header_.fileSize)) {
      fail(WriteFailed);
      return false;
    }
  } else if (journaled && !journal_.protect(offset, count, header_.fileSize, view_.data(), view_.reach())) {
    fail(WriteFailed);
    return false;
  } else if (count != 0 && view_.writable() && viewCovers(offset, count, platform::MappedView::reachesBeyondEnd())) {
    std::memcpy(view_.data() + offset, bytes, count);
  } else if (!file_.writeAt(offset, bytes, count)) {
    fail(WriteFailed);
    return false;
  }
  filePosition_ = static_cast<T>(end);
  if (end > std::uint64_t(writtenEnd_)) writtenEnd_ = static_cast<T>(end);
  if (end > std::uint64_t(header_.fileSize)) {
    header_.fileSize = static_cast<T>(end);
    headerDirty_ = true;
  }
  return true;
}

template <class T>
std::int32_t FileDB<T>::cacheSlotOf(T bucketAddress) const {
  if (!cache_) return -1;
  return cache_->index.find(bucketAddress);
}

template <class T>
std::uint32_t FileDB<T>::errorText(std::u16string& text, bool fileWording) const {
  if (errorCode_ == StructuralError)
    text = platform::widenLatin1(errorMessage_);
  else
    text = platform::widenLatin1(errorTextOf(errorCode_, fileWording));
  return errorCode_;
}

template <class T>
bool FileDB<T>::trapStandard(const std::exception& e) {
  errorCode_ = StructuralError;
  errorMessage_ = e.what();
  return false;
}

template <class T>
bool FileDB<T>::trapUnknown(const char* text) {
  errorCode_ = StructuralError;
  errorMessage_ = text;
  return false;
}

template <class T>
template <class F>
bool FileDB<T>::trapped(const char* unknownText, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return trapStandard(e);
  } catch (...) {
    return trapUnknown(unknownText);
  }
}

template <class T>
bool FileDB<T>::setOption(std::uint32_t option, std::int32_t value) {
  return trapped("Unknown exception caught when setting option for DB file", [&] {
    if (!requireOpen()) return false;
    switch (option) {
      case FlushAfterChange:
        if (log_) return false;  // changes reach the file only at commit; no error code
        if (value != 0) {
          flushAfterChange_ = true;
          flush(false);  // its result is not the option's
        } else {
          flushAfterChange_ = false;
        }
        return true;
      case ReorganizeRatio:
        reorganizeRatio_ = value < 2 ? 2u : static_cast<std::uint32_t>(value);
        flush(false);
        return true;
      case TraceFile:
        traceFile_ = value != 0;
        if (traceFile_) writeTrace();
        return true;
      default:
        fail(UnknownOption);
        return false;
    }
  });
}

}  // namespace vanto::filedb
