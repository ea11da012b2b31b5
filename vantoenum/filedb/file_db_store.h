// Store and delete: replace in place or move, insert into a free entry, bucket splits and directory doubling.
// Included by file_db.cpp only.
#pragma once

#include "filedb/file_db_lookup.h"

namespace vanto::filedb {

template <class T>
bool FileDB<T>::writeRecord(T address, BasicKey<T>& key, bool inPlace) {
  auto write = [&](T at, std::uint32_t count, const void* bytes) {
    return writeBytes(at, count, bytes, inPlace);
  };
  if (key.kind == KindKeyData) {
    const KeyData<T>& k = static_cast<const KeyData<T>&>(key);
    if (k.valueBytes != nullptr && key.valueLength != 0) {
      // Key and value go out in one write.
      const std::uint32_t size = key.keyLength + key.valueLength;
      if (recordBuffer_.size() < size) recordBuffer_.resize(size);
      std::memcpy(recordBuffer_.data(), key.keyBytes, key.keyLength);
      std::memcpy(recordBuffer_.data() + key.keyLength, k.valueBytes, key.valueLength);
      return write(address, size, recordBuffer_.data());
    }
    return write(address, key.keyLength, key.keyBytes);
  }
  if (!write(address, key.keyLength, key.keyBytes)) return false;
  if (key.kind == KindKeyAddress) {
    KeyAddress<T>& k = static_cast<KeyAddress<T>&>(key);
    k.owner = this;
    k.valueAddress = static_cast<T>(address + key.keyLength);
    k.ownerGeneration = generation_;
  }
  return true;
}

template <class T>
bool FileDB<T>::replaceRecord(Bucket<T>& b, std::uint32_t i, BasicKey<T>& key) {
  const std::uint32_t keyLength = key.keyLength;
  const std::uint32_t newSize = keyLength + key.valueLength;
  const std::uint32_t oldSize = keyLength + b.entryValueLength(i);
  T address = b.entryAddress(i);
  // Unsigned on purpose: for an old size below 8 the lower bound wraps and the record always moves.
  const bool moves = !(oldSize - kMaxSlack <= newSize && newSize <= oldSize);
  if (moves) {
    freeRecord(oldSize, address);
    const T moved = allocateRecord(newSize);
    if (moved == 0) {
      // Nothing was handed out, so the old region still lies whole where it was given back: taking it back keeps
      // the record as it was. Only when a spill moved it away is the record dropped, rather than left pointing at
      // free space.
      if (reclaimRegion(oldSize, address)) return false;
      b.clearEntry(i);
      b.setOccupied(b.occupied() - 1);
      b.dirty = true;
      return false;
    }
    address = moved;
  }
  std::uint8_t prefix[4];
  detail::keyPrefix(key.keyBytes, keyLength, prefix);
  // A value rewritten in place with its old length leaves the entry's bytes as they were: the bucket on disk
  // needs no write for it, and its page no copy in the journal.
  std::uint8_t before[Layout::kEntrySize];
  std::memcpy(before, b.entry(i), sizeof before);
  b.setEntry(i, key.hash, prefix, address, keyLength, key.valueLength);
  if (std::memcmp(before, b.entry(i), sizeof before) != 0 || b.padCleared) b.dirty = true;
  b.cursor = static_cast<std::int32_t>(i);
  if (writeRecord(address, key, !moves)) return true;
  if (!moves) return false;
  // A moved record whose bytes could not be written is not what its entry says: drop the entry, so that no entry
  // leads to a record that is not its key, and give the region back. (In place, the key bytes stay as they were.)
  b.clearEntry(i);
  b.setOccupied(b.occupied() - 1);
  freeRecord(newSize, address);
  fail(WriteFailed);
  return false;
}

template <class T>
bool FileDB<T>::insertIntoBucket(Bucket<T>& b, BasicKey<T>& key) {
  if (b.occupied() >= b.capacity) {
    fail(BucketError);
    return false;
  }
  const std::uint32_t start = key.hash % b.capacity;
  std::uint32_t i = start;
  while (!b.entryFree(i)) {
    i = i + 1 == b.capacity ? 0 : i + 1;
    if (i == start) {
      fail(BucketError);
      return false;
    }
  }
  b.cursor = static_cast<std::int32_t>(i);
  const T address = allocateRecord(key.keyLength + key.valueLength);
  if (address == 0) return false;
  std::uint8_t prefix[4];
  detail::keyPrefix(key.keyBytes, key.keyLength, prefix);
  b.setEntry(i, key.hash, prefix, address, key.keyLength, key.valueLength);
  b.setOccupied(b.occupied() + 1);
  b.dirty = true;
  if (writeRecord(address, key, false)) return true;
  // As for a replace: an entry whose record could not be written is taken out again.
  b.clearEntry(i);
  b.setOccupied(b.occupied() - 1);
  freeRecord(key.keyLength + key.valueLength, address);
  fail(WriteFailed);
  return false;
}

template <class T>
bool FileDB<T>::doubleDirectory() {
  BucketDirectory<T>& d = cache_->directory;
  if (d.depth >= Layout::kMaxDepth) {
    fail(OutOfMemory);
    return false;
  }
  decltype(d.entries) doubled;
  try {
    doubled.resize(std::size_t(d.entryCount) * 2);
  } catch (const std::bad_alloc&) {
    fail(OutOfMemory);
    return false;
  }
  std::uint32_t size = d.byteSize * 2;
  const T at = manager_->allocate(size, false);
  if (at == 0) {
    fail(AllocateFailed);
    return false;
  }
  freeRecord(d.byteSize, d.address);  // the current bucket's reserve may take it
  for (std::uint32_t i = 0; i < d.entryCount; ++i) doubled[2 * i] = doubled[2 * i + 1] = d.entries[i];
  d.entries.swap(doubled);
  d.byteSize *= 2;
  d.depth += 1;
  d.entryCount *= 2;
  d.address = at;
  d.dirty = true;
  header_.directoryAddress = at;
  header_.directorySize = d.byteSize;
  header_.depth = d.depth;
  headerDirty_ = true;
  return true;
}

// Splits the full current bucket for a key of the given hash. Afterwards the new bucket that the key belongs to is
// the current bucket, in the old one's slot.
template <class T>
bool FileDB<T>::splitCurrent(std::uint32_t hash) {
  BucketCache<T>& c = *cache_;
  BucketDirectory<T>& d = c.directory;
  if (!readWholeDirectory()) return false;
  Bucket<T>* old = c.current;
  const std::uint32_t l = old->localDepth();
  // The hash has 31 bits: a bucket of depth 31 cannot split any further.
  if (l >= 31) {
    fail(BucketError);
    return false;
  }
  if (l == d.depth && d.depth >= Layout::kMaxDepth) {
    fail(OutOfMemory);
    return false;
  }
  std::unique_ptr<Bucket<T>> halves[2];
  halves[0] = createBucket(l + 1);
  if (!halves[0]) return false;
  halves[1] = createBucket(l + 1);
  if (!halves[1]) return false;

  const std::uint32_t shift = 30 - l;  // the hash bit right below the top l bits
  for (std::uint32_t i = 0; i < old->capacity; ++i) {
    if (old->entryFree(i)) continue;
    const std::uint32_t h = old->entryHash(i);
    Bucket<T>& target = *halves[(h >> shift) & 1];
    std::uint32_t j = h % target.capacity;
    while (!target.entryFree(j)) j = j + 1 == target.capacity ? 0 : j + 1;
    target.copyEntry(j, *old, i);
    target.setOccupied(target.occupied() + 1);
    target.dirty = true;
  }
  if (l == d.depth) {
    if (!doubleDirectory()) return false;
    old->discard = true;
  }
  const std::uint32_t span = 1u << (d.depth - l);
  const std::uint32_t first = d.indexOf(hash) & ~(span - 1);
  for (std::uint32_t k = 0; k < span; ++k) d.entries[first + k] = halves[k < span / 2 ? 0 : 1]->address;
  d.dirty = true;

  const std::uint32_t bit = (hash >> shift) & 1;
  if (!writeBucket(*halves[1 - bit])) return false;

  const std::int32_t slot = c.currentSlot;
  std::unique_ptr<Bucket<T>> replaced = std::move(c.slot(slot));
  c.index.erase(replaced->address);
  c.index.set(halves[bit]->address, slot);
  c.current = halves[bit].get();
  c.slot(slot) = std::move(halves[bit]);
  c.currentDirectoryIndex = d.indexOf(hash);
  return releaseBucket(*replaced);
}

template <class T>
bool FileDB<T>::insertOrReplace(BasicKey<T>& key) {
  if (std::uint64_t(key.keyLength) + key.valueLength > 0xFFFFFFFFu) {
    fail(AllocateFailed);
    return false;
  }
  Bucket<T>* b = selectBucketForHash(key.hash);
  if (!b) return false;
  const std::int32_t i = findEntry(*b, key, false);
  if (i == -2) return false;
  if (i >= 0) return replaceRecord(*b, static_cast<std::uint32_t>(i), key);
  // Not there: 1021 stays set, as the record of the failed look-up.
  while (b->occupied() >= b->capacity) {
    if (!splitCurrent(key.hash)) return false;
    b = cache_->current;
  }
  return insertIntoBucket(*b, key);
}

// A record with the same key is always replaced; the flag is only handed on to the log.
template <class T>
bool FileDB<T>::store(BasicKey<T>& key, bool replace) {
  return trapped("Unknown exception caught when storing key in DB file", [&] {
    if (!requireWritable()) return false;
    if (key.keyLength == 0 || key.keyBytes == nullptr) {
      fail(InvalidKey);
      return false;
    }
    changedSinceOpen_ = true;
    if (hashMode_ == LegacyHash) convertOnClose_ = true;
    if (log_) return storeInLog(key, replace);
    key.setHashMode(hashMode_);
    if (!insertOrReplace(key)) return false;
    return flush(true);
  });
}

// Removes the key's record from the main file's buckets, without the flush after a change.
template <class T>
bool FileDB<T>::removeRecord(BasicKey<T>& key) {
  key.setHashMode(hashMode_);
  Bucket<T>* b = selectBucketForHash(key.hash);
  if (!b) return false;
  const std::int32_t found = findEntry(*b, key, false);
  if (found < 0) return false;
  const std::uint32_t i = static_cast<std::uint32_t>(found);
  freeRecord(b->entryKeyLength(i) + b->entryValueLength(i), b->entryAddress(i));
  b->clearEntry(i);
  b->setOccupied(b->occupied() - 1);
  b->dirty = true;
  return true;
}

template <class T>
bool FileDB<T>::removeKey(BasicKey<T>& key) {
  return removeRecord(key) && flush(true);
}

template <class T>
bool FileDB<T>::remove(BasicKey<T>& key) {
  return trapped("Unknown exception caught when deleting key from DB file", [&] {
    if (!requireWritable()) return false;
    if (key.keyLength != 0 && key.keyBytes == nullptr) {
      fail(InvalidKey);
      return false;
    }
    changedSinceOpen_ = true;
    if (hashMode_ == LegacyHash) convertOnClose_ = true;
    if (log_) return removeWithLog(key);
    return removeKey(key);
  });
}

}  // namespace vanto::filedb
