// Space management: the free-region list with spill and refill, file growth, and the record-level allocate and
// free that go through the current bucket's reserve first. Included by file_db.cpp only.
#pragma once

#include <algorithm>

#include "filedb/file_db_core.h"

namespace vanto::filedb {

template <class T>
T FileManager<T>::allocate(std::uint32_t& size, bool wholeGrowth) {
  if (!wholeGrowth) refill();
  std::uint32_t s = size;
  // The list is sorted by size: the first entry large enough is found by bisection.
  const auto first = this->entries.begin();
  const std::uint32_t i = static_cast<std::uint32_t>(
      std::lower_bound(first, first + this->count, s, [](const FreeRegion<T>& r, std::uint32_t v) { return r.size < v; }) - first);
  if (i < this->count) {
    FreeRegion<T> found = this->entries[i];
    std::uint32_t rest = found.size - s;
    if (rest < kMaxSlack + 1)
      this->removeAt(i);  // the slack of up to 8 bytes belongs to nobody from now on
    else
      this->replaceAndSink(i, FreeRegion<T>{rest, static_cast<T>(found.address + s)});
    owner_.used_ += s;
    owner_.free_ -= s;
    this->dirty = true;
    return found.address;
  }
  T start = 0;
  std::uint32_t growth = 0;
  if (!owner_.grow(s, &start, &growth)) return 0;
  owner_.used_ += growth;
  owner_.used_ -= s;
  owner_.free_ += s;
  if (!wholeGrowth) {
    deallocate(growth - s, static_cast<T>(start + s));
  } else {
    s = growth;
    size = growth;
  }
  owner_.used_ += s;
  owner_.free_ -= s;
  return start;
}

template <class T>
bool FileManager<T>::deallocate(std::uint32_t size, T address) {
  if (this->count + 1 >= this->capacity) {
    if (!spill() && this->count >= this->capacity) return false;
  }
  if (size == 0) return true;
  this->insertSorted(FreeRegion<T>{size, address});
  owner_.used_ -= size;
  owner_.free_ += size;
  this->dirty = true;
  return true;
}

template <class T>
bool FileManager<T>::spill() {
  const std::uint32_t half = this->capacity / 2;
  if (half < 2) return false;
  const std::uint32_t bytes = BlockList<T>::bytesFor(half);
  std::uint32_t got = bytes;
  T at = allocate(got, true);
  if (at == 0) return false;
  const std::uint32_t moved = half - 1;
  if (this->count < 2 * moved) return false;  // the list is always nearly full here

  BlockList<T> spilled(half, at);
  spilled.count = moved;
  spilled.link = this->link;
  for (std::uint32_t k = 0; k < moved; ++k) spilled.entries[k] = this->entries[2 * k];
  std::vector<std::uint8_t>& image = owner_.ioBuffer_;
  image.resize(bytes);
  spilled.encode(image.data());
  if (!owner_.writeAt(at, bytes, image.data())) return false;

  // The main list keeps the odd places of the moved range, then everything from place 2 * moved on.
  std::uint32_t kept = 0;
  for (std::uint32_t k = 0; k < moved; ++k) this->entries[kept++] = this->entries[2 * k + 1];
  for (std::uint32_t p = 2 * moved; p < this->count; ++p) this->entries[kept++] = this->entries[p];
  for (std::uint32_t p = kept; p < this->count; ++p) this->entries[p] = FreeRegion<T>{};
  this->count = kept;
  this->link = at;
  this->dirty = true;
  if (got > bytes) deallocate(got - bytes, static_cast<T>(at + bytes));
  return true;
}

template <class T>
void FileManager<T>::refill() {
  if (this->count >= (4 * this->capacity) / 10 || this->link == 0) return;
  const std::uint32_t half = this->capacity / 2;
  const std::uint32_t bytes = BlockList<T>::bytesFor(half);
  const T at = this->link;
  // A spilled list that cannot be read, or contradicts itself, is not merged and stays linked.
  if (!owner_.validRegion(at, bytes)) return;
  std::vector<std::uint8_t>& image = owner_.ioBuffer_;
  image.resize(bytes);
  if (!owner_.readAt(at, bytes, image.data(), true)) return;
  if (load32(image.data()) != half) return;
  BlockList<T> spilled(half, at);
  spilled.decode(image.data());
  if (spilled.count > half || spilled.link == at) return;
  if (spilled.link != 0 && !owner_.validRegion(spilled.link, bytes)) return;
  for (std::uint32_t k = 0; k < spilled.count; ++k)
    if (!owner_.validRegion(spilled.entries[k].address, spilled.entries[k].size)) return;
  if (this->count + spilled.count + 1 > this->capacity) return;

  // Merge by size; on equal sizes the spilled entry goes first.
  std::vector<FreeRegion<T>> merged;
  merged.reserve(this->capacity);
  std::uint32_t a = 0, b = 0;
  while (a < this->count || b < spilled.count) {
    if (b == spilled.count || (a < this->count && this->entries[a].size < spilled.entries[b].size))
      merged.push_back(this->entries[a++]);
    else
      merged.push_back(spilled.entries[b++]);
  }
  std::copy(merged.begin(), merged.end(), this->entries.begin());
  this->count = static_cast<std::uint32_t>(merged.size());
  this->link = spilled.link;
  deallocate(bytes, at);
  this->dirty = true;
}

template <class T>
bool FileManager<T>::writeBack() {
  if (!this->dirty) return true;
  this->dirty = false;
  std::vector<std::uint8_t>& image = owner_.ioBuffer_;
  image.resize(this->bytes());
  this->encode(image.data());
  return owner_.writeAt(this->listAddress, this->bytes(), image.data());
}

template <class T>
bool FileDB<T>::grow(std::uint32_t size, T* start, std::uint32_t* growth) {
  if (!requireWritable()) return false;
  const std::uint64_t b = header_.blockSize;
  std::uint64_t g = (std::uint64_t(size) + b - 1) / b * b;
  if (g < b) g = b;
  const std::uint64_t end = std::uint64_t(header_.fileSize) + g;
  // A 32-bit file cannot reach past 4 GiB; a growth that would is refused, not wrapped.
  if (g > 0xFFFFFFFFu || end > std::uint64_t(std::numeric_limits<T>::max())) return false;
  // The size before the growth is what a journal cuts the file back to.
  if (journal_.attached() && !journal_.beforeGrowth(header_.fileSize)) {
    fail(WriteFailed);
    return false;
  }
  // A commit's writes wait in the journal, which must see every byte of the file it has not synced: its growth
  // goes into the file at once, as zeros. Otherwise the growth joins the pending bytes; a batch that would grow
  // beyond kGrowthBatch is written first. A growth of a batch or more is written at once (as zeros), so that the
  // pending bytes never take more memory than a batch.
  if (!durable() && pendingGrowth_.size() + g > kGrowthBatch && !settleGrowth()) return false;
  if (durable() || g >= kGrowthBatch) {
    if (!file_.extend(writtenEnd_, nullptr, static_cast<std::size_t>(g))) {
      fail(WriteFailed);
      return false;
    }
    writtenEnd_ = static_cast<T>(end);
  } else {
    pendingGrowth_.resize(pendingGrowth_.size() + static_cast<std::size_t>(g), 0);
  }
  *start = header_.fileSize;
  *growth = static_cast<std::uint32_t>(g);
  header_.fileSize = static_cast<T>(end);
  headerDirty_ = true;
  return true;
}

template <class T>
bool FileDB<T>::settleGrowth() {
  if (pendingGrowth_.empty()) return true;
  // The view ends where the file did: the growth is written through the descriptor, past the end. (Written as
  // zeros at each growth instead of this, the file would take one resize and one small write per growth, and sit
  // in the page cache in small pages.)
  if (!file_.extend(writtenEnd_, pendingGrowth_.data(), pendingGrowth_.size())) {
    fail(WriteFailed);
    return false;
  }
  writtenEnd_ = static_cast<T>(std::uint64_t(writtenEnd_) + pendingGrowth_.size());
  pendingGrowth_.clear();
  return true;
}

template <class T>
bool FileDB<T>::validRegion(T address, std::uint64_t size) const {
  // Block 0 holds the header and the main list; every region lies after it and inside the file.
  return address >= header_.blockSize && size <= std::uint64_t(header_.fileSize) &&
         std::uint64_t(address) <= std::uint64_t(header_.fileSize) - size;
}

template <class T>
T FileDB<T>::allocateRecord(std::uint32_t size) {
  if (!open_) {
    fail(NotInitialized);
    fail(AllocateFailed);
    return 0;
  }
  T at = 0;
  Bucket<T>* current = cache_ ? cache_->current : nullptr;
  if (current && current->reserveAllocate(size, manager_->dirty, &at)) {
    used_ += size;
    free_ -= size;
    return at;
  }
  std::uint32_t s = size;
  at = manager_->allocate(s, false);
  if (at == 0) fail(AllocateFailed);
  return at;
}

template <class T>
bool FileDB<T>::freeRecord(std::uint32_t size, T address) {
  if (!open_) {
    fail(NotInitialized);
    fail(FreeFailed);
    return false;
  }
  Bucket<T>* current = cache_ ? cache_->current : nullptr;
  if (current && current->reserveTakeBack(size, address, manager_->dirty)) {
    used_ -= size;
    free_ += size;
    return true;
  }
  if (manager_->deallocate(size, address)) return true;
  fail(FreeFailed);
  return false;
}

// Takes back a region that freeRecord has just given back (size bytes at address), from the current bucket's
// reserve or the main list, where it still lies whole; false when it is in neither (a spill moved it).
template <class T>
bool FileDB<T>::reclaimRegion(std::uint32_t size, T address) {
  Bucket<T>* current = cache_ ? cache_->current : nullptr;
  if (current) {
    const std::uint32_t r = current->reserveCount();
    for (std::uint32_t i = 0; i < r; ++i) {
      const FreeRegion<T> region = current->reserveAt(i);
      if (region.size != size || region.address != address) continue;
      for (std::uint32_t k = i; k + 1 < r; ++k) current->setReserveAt(k, current->reserveAt(k + 1));
      current->setReserveAt(r - 1, FreeRegion<T>{0, 0});
      current->setReserveCount(r - 1);
      current->dirty = true;
      used_ += size;
      free_ -= size;
      return true;
    }
  }
  for (std::uint32_t i = 0; i < manager_->count; ++i) {
    if (manager_->entries[i].size != size || manager_->entries[i].address != address) continue;
    manager_->removeAt(i);
    manager_->dirty = true;
    used_ += size;
    free_ -= size;
    return true;
  }
  return false;
}

}  // namespace vanto::filedb
