// The bucket cache: selecting, reading, writing, releasing and creating buckets, and the directory image.
// Included by file_db.cpp only.
#pragma once

#include "filedb/file_db_space.h"
#include "platform/heap_memory.h"

namespace vanto::filedb {

template <class T>
void FileDB<T>::makeCurrent(Bucket<T>* bucket, std::int32_t slot) {
  BucketCache<T>& c = *cache_;
  c.current = bucket;
  c.currentSlot = slot;
  c.foundInView = 0;
}

template <class T>
Bucket<T>* FileDB<T>::bucketInSlot(T address, std::int32_t* slot) const {
  const BucketCache<T>& c = *cache_;
  if (c.current && c.current->address == address) {
    *slot = c.currentSlot;
    return c.current;
  }
  *slot = c.index.find(address);
  return *slot < 0 ? nullptr : c.slots[static_cast<std::size_t>(*slot)].get();
}

template <class T>
Bucket<T>* FileDB<T>::selectBucket(T address) {
  BucketCache<T>& c = *cache_;
  c.fetchesSinceSelection = 0;
  std::int32_t held = -1;
  if (Bucket<T>* cached = bucketInSlot(address, &held)) {
    makeCurrent(cached, held);
    return cached;
  }
  c.foundInView = 0;
  if (!validRegion(address, header_.blockSize)) throw detail::DamagedFile("Bucket address outside the DB file");
  if (held >= 0) {
    // The slot gave back this bucket's memory (releaseUnchangedSlots): the bucket is read in again, into it.
    std::unique_ptr<Bucket<T>> again(new Bucket<T>(address, bucketCapacityFor(header_.blockSize)));
    if (!loadBucket(address, *again)) return nullptr;
    c.released[static_cast<std::size_t>(held)] = 0;
    makeCurrent(again.get(), held);
    c.slot(held) = std::move(again);
    return c.current;
  }

  // Round-robin replacement: when the victim slot is taken, the next slot's bucket leaves the cache.
  std::unique_ptr<Bucket<T>> reused;
  if (c.occupied(c.victim)) {
    c.victim = (c.victim + 1) % c.slotCount;
    std::unique_ptr<Bucket<T>>& slot = c.slot(c.victim);
    if (slot) {
      reused = std::move(slot);
      c.index.erase(reused->address);
      if (c.currentSlot == c.victim) {
        c.current = nullptr;
        c.currentSlot = -1;
      }
      if (!releaseBucket(*reused)) return nullptr;
    } else if (const T gone = c.releasedAt(c.victim)) {
      // An unchanged bucket whose memory went already: nothing to write.
      c.index.erase(gone);
      c.released[static_cast<std::size_t>(c.victim)] = 0;
    }
  }
  if (!reused) reused.reset(new Bucket<T>(address, bucketCapacityFor(header_.blockSize)));
  if (!loadBucket(address, *reused)) return nullptr;
  c.index.set(address, c.victim);
  c.currentSlot = c.victim;
  c.current = reused.get();
  c.slot(c.victim) = std::move(reused);
  return c.current;
}

template <class T>
void FileDB<T>::releaseUnchangedSlots() {
  BucketCache<T>& c = *cache_;
  std::size_t count = 0;
  for (std::size_t i = 0; i < c.slots.size(); ++i) {
    std::unique_ptr<Bucket<T>>& b = c.slots[i];
    // The current bucket stays: an iteration goes on from its cursor.
    if (!b || b->dirty || b->discard || b.get() == c.current) continue;
    if (c.released.size() < c.slots.size()) c.released.resize(c.slots.size(), 0);
    c.released[i] = b->address;
    b.reset();
    ++count;
  }
  if (count != 0) platform::returnUnusedHeapMemory();
}

template <class T>
Bucket<T>* FileDB<T>::selectBucketForHash(std::uint32_t hash) {
  BucketCache<T>& c = *cache_;
  const std::uint32_t i = c.directory.indexOf(hash);
  if (!readDirectoryEntry(i)) return nullptr;
  const T address = c.directory.entries[i];
  if (address == 0) throw detail::DamagedFile("Empty bucket directory entry in DB file");
  Bucket<T>* b = selectBucket(address);
  if (b) c.currentDirectoryIndex = i;
  return b;
}

// Everything later code relies on in a bucket's head is checked here, once per read of the bucket.
template <class T>
void FileDB<T>::checkBucketHead(const std::uint8_t* image) const {
  const std::uint32_t r = load32(image);
  if (r > kReserveSlots) throw detail::DamagedFile("Bucket reserve count out of range in DB file");
  for (std::uint32_t i = 0; i < r; ++i) {
    const std::uint8_t* p = image + Layout::kBucketReserve + i * Layout::kRegionSize;
    if (!validRegion(loadAddress<T>(p + Layout::kRegionAddress), load32(p)))
      throw detail::DamagedFile("Bucket reserve outside the DB file");
  }
  if (load32(image + Layout::kBucketLocalDepth) > cache_->directory.depth)
    throw detail::DamagedFile("Bucket depth above directory depth in DB file");
}

// True when the record of an occupied entry does not lie inside the file after its first block. Without branches:
// it runs for every entry of a bucket read in.
template <class T>
inline bool FileDB<T>::recordOutside(const std::uint8_t* entry) const {
  const std::uint64_t size = std::uint64_t(load32(entry + Layout::kEntryKeyLength)) + load32(entry + Layout::kEntryValueLength);
  const std::uint64_t at = loadAddress<T>(entry + Layout::kEntryAddress);
  const std::uint64_t fileSize = header_.fileSize;
  // When size > fileSize the last difference wraps around; the term before it is true then.
  return (size > 0xFFFFFFFFu) | (at < header_.blockSize) | (size > fileSize) | (at > fileSize - size);
}

template <class T>
bool FileDB<T>::loadBucket(T address, Bucket<T>& b) {
  b.address = address;
  b.dirty = false;
  b.discard = false;
  b.cursor = -1;
  if (!readAt(address, b.imageSize(), b.image(), true)) return false;
  b.padCleared = false;
  if constexpr (sizeof(T) == 8) {
    std::uint32_t pad = load32(b.image() + 4);
    std::memset(b.image() + 4, 0, 4);
    for (std::uint32_t i = 0; i < kReserveSlots; ++i) {
      std::uint8_t* p = b.image() + Layout::kBucketReserve + i * Layout::kRegionSize + 4;
      pad |= load32(p);
      std::memset(p, 0, 4);
    }
    b.padCleared = pad != 0;
  }
  checkBucketHead(b.image());
  std::uint32_t occupied = 0;
  bool outside = false;
  b.syncHashes([&](const std::uint8_t* e, bool taken) {
    occupied += taken;
    outside |= taken & recordOutside(e);
  });
  if (outside) throw detail::DamagedFile("Record outside the DB file");
  if (occupied != b.occupied()) throw detail::DamagedFile("Bucket entry count mismatch in DB file");
  return true;
}

template <class T>
const std::uint8_t* FileDB<T>::bucketInView(T address, const HashFilter** filter) {
  BucketCache<T>& c = *cache_;
  const std::uint32_t size = Layout::kBucketHeadSize + bucketCapacityFor(header_.blockSize) * Layout::kEntrySize;
  // Structures of a file of the other byte order must be reversed before use: they always go through the cache.
  if (byteSwapped_ || !validRegion(address, header_.blockSize) || !viewCovers(address, size, true)) return nullptr;
  const std::uint8_t* image = view_.data() + address;
  if ((*filter = c.checked.find(address)) != nullptr) return image;
  // The same checks as a bucket read into the cache, and the filter of its hashes, in one pass.
  checkBucketHead(image);
  HashFilter hashes;
  std::uint32_t occupied = 0;
  bool outside = false;
  Bucket<T>::scanEntries(image, bucketCapacityFor(header_.blockSize), hashes, nullptr,
                         [&](const std::uint8_t* e, bool taken) {
                           occupied += taken;
                           outside |= taken & recordOutside(e);
                         });
  if (outside) throw detail::DamagedFile("Record outside the DB file");
  if (occupied != load32(image + Layout::kBucketOccupied)) throw detail::DamagedFile("Bucket entry count mismatch in DB file");
  c.checked.add(address, hashes);
  *filter = c.checked.find(address);
  return image;
}

template <class T>
bool FileDB<T>::writeBucket(Bucket<T>& b) {
  if (!writeAt(b.address, b.imageSize(), b.image())) return false;
  b.dirty = false;
  return true;
}

template <class T>
bool FileDB<T>::releaseBucket(Bucket<T>& b) {
  if (b.discard) {
    // A bucket that a directory-doubling split replaced gives back its reserve and its own block.
    bool ok = true;
    for (std::uint32_t i = 0; i < b.reserveCount(); ++i) {
      FreeRegion<T> region = b.reserveAt(i);
      ok = manager_->deallocate(region.size, region.address) && ok;
    }
    ok = manager_->deallocate(header_.blockSize, b.address) && ok;
    b.discard = false;
    b.dirty = false;
    if (!ok) fail(FreeFailed);
    return ok;
  }
  return !b.dirty || writeBucket(b);
}

template <class T>
std::unique_ptr<Bucket<T>> FileDB<T>::createBucket(std::uint32_t localDepth) {
  std::uint32_t size = header_.blockSize;
  T at = manager_->allocate(size, false);
  if (at == 0) {
    fail(AllocateFailed);
    return nullptr;
  }
  std::unique_ptr<Bucket<T>> b(new Bucket<T>(at, bucketCapacityFor(header_.blockSize)));
  b->initialise(localDepth);
  // A new bucket takes up to three of the list's largest regions while the list has to be written anyway.
  for (int taken = 0; taken < 3 && manager_->dirty && manager_->count > 0; ++taken) {
    FreeRegion<T> largest = manager_->entries[manager_->count - 1];
    manager_->removeAt(manager_->count - 1);
    b->appendReserve(largest);
  }
  b->dirty = true;
  return b;
}

template <class T>
bool FileDB<T>::readDirectory() {
  BucketDirectory<T>& d = cache_->directory;
  if (header_.depth > Layout::kMaxDepth) throw detail::DamagedFile("Directory depth out of range in DB file");
  const std::uint64_t count = std::uint64_t(1) << header_.depth;
  if (header_.directorySize != count * Layout::kAddressSize)
    throw detail::DamagedFile("Directory size disagrees with its depth in DB file");
  if (!validRegion(header_.directoryAddress, header_.directorySize))
    throw detail::DamagedFile("Directory outside the DB file");
  // The entries are read part by part as they are needed (readDirectoryPart); the array is not filled here.
  d.entries.resize(static_cast<std::size_t>(count));
  const std::uint64_t perPart = BucketDirectory<T>::kPartEntries;
  const std::uint32_t parts = static_cast<std::uint32_t>((count + perPart - 1) / perPart);
  d.partUnread.assign(parts, 1);
  d.unread = parts;
  d.byteSize = header_.directorySize;
  d.depth = header_.depth;
  d.entryCount = static_cast<std::uint32_t>(count);
  d.address = header_.directoryAddress;
  d.dirty = false;
  return true;
}

template <class T>
bool FileDB<T>::readDirectoryPart(std::uint32_t part) {
  BucketDirectory<T>& d = cache_->directory;
  if (!d.partUnread[part]) return true;
  // A part is read into its own place in the array and decoded there, entry by entry in place (an entry's bytes
  // are those of the array element that receives it): no second buffer.
  static_assert(sizeof(T) == Layout::kAddressSize, "a directory entry is one address");
  const std::uint32_t first = part * BucketDirectory<T>::kPartEntries;
  const std::uint32_t count = std::min(BucketDirectory<T>::kPartEntries, d.entryCount - first);
  std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(d.entries.data() + first);
  const T at = static_cast<T>(d.address + std::uint64_t(first) * Layout::kAddressSize);
  if (!readAt(at, count * Layout::kAddressSize, bytes, true)) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    d.entries[first + i] = loadAddress<T>(bytes + std::size_t(i) * Layout::kAddressSize);
  d.partUnread[part] = 0;
  --d.unread;
  return true;
}

template <class T>
bool FileDB<T>::readWholeDirectory() {
  BucketDirectory<T>& d = cache_->directory;
  for (std::uint32_t part = 0; d.unread != 0 && part < d.partUnread.size(); ++part)
    if (!readDirectoryPart(part)) return false;
  return true;
}

template <class T>
bool FileDB<T>::writeDirectory() {
  BucketDirectory<T>& d = cache_->directory;
  if (!readWholeDirectory()) return false;  // a changed directory was read whole before its change
  ioBuffer_.resize(d.byteSize);
  for (std::uint32_t i = 0; i < d.entryCount; ++i)
    storeAddress<T>(ioBuffer_.data() + std::size_t(i) * Layout::kAddressSize, d.entries[i]);
  if (!writeAt(d.address, d.byteSize, ioBuffer_.data())) return false;
  d.dirty = false;
  return true;
}

}  // namespace vanto::filedb
