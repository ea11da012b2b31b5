// Lookup and iteration: the bucket walk for a key, filling key objects, fetch and firstKey/nextKey.
// Included by file_db.cpp only.
#pragma once

#include "filedb/file_db_buckets.h"

namespace vanto::filedb {

namespace detail {

// The first min(length, 4) key bytes, the rest zero: the prefix an entry keeps.
// Asks for the cache line at p ahead of its use; no effect on what the program computes.
inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

inline void keyPrefix(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t prefix[4]) {
  std::memset(prefix, 0, 4);
  if (bytes) std::memcpy(prefix, bytes, length < 4 ? length : 4);
}

}  // namespace detail

template <class T>
bool FileDB<T>::readRecord(T address, std::uint32_t size) {
  if (const std::uint8_t* key = scatteredKeys_.find(address, size)) {
    recordBytes_ = key;
    return true;
  }
  if (const std::uint8_t* ahead = readAhead(address, size)) {
    recordBytes_ = ahead;
    filePosition_ = static_cast<T>(address + size);
    return true;
  }
  if (size != 0 && viewCovers(address, size, true)) {
    // Record bytes are used as stored, so they can be used where they lie.
    recordBytes_ = view_.data() + address;
    filePosition_ = static_cast<T>(address + size);
    return true;
  }
  if (recordBuffer_.size() < size || recordBuffer_.empty()) recordBuffer_.resize(size == 0 ? 1 : size);
  recordBytes_ = recordBuffer_.data();
  return readAt(address, size, recordBuffer_.data(), false);
}

// The parts of a key that an entry's hash, key length and prefix are compared with.
template <class T>
struct FileDB<T>::Probe {
  explicit Probe(const BasicKey<T>& key, bool byteSwapped) {
    std::uint8_t prefix[4];
    detail::keyPrefix(key.keyBytes, key.keyLength, prefix);
    word = load32(prefix);
    // Files of the other byte order had every word reversed on reading, the prefix too; the prefix only filters
    // candidates (the full key decides), so either order of it is let through.
    swapped = byteSwapped ? (word >> 24 | (word >> 8 & 0xFF00u) | (word << 8 & 0xFF0000u) | word << 24) : word;
  }
  std::uint32_t word, swapped;
};

// 1 when the entry holds the key (recordBytes_ then points to its key bytes, and its value bytes after them when
// readValue is set), 0 when it does not, -2 when its record could not be read (1009).
template <class T>
int FileDB<T>::entryHoldsKey(const std::uint8_t* e, const BasicKey<T>& key, const Probe& probe, bool readValue) {
  if (load32(e + Layout::kEntryKeyLength) != key.keyLength) return 0;
  const std::uint32_t p = load32(e + 4);
  if (p != probe.word && p != probe.swapped) return 0;
  const std::uint32_t size = key.keyLength + (readValue ? load32(e + Layout::kEntryValueLength) : 0);
  if (!readRecord(loadAddress<T>(e + Layout::kEntryAddress), size)) return -2;
  return key.keyLength == 0 || std::memcmp(recordBytes_, key.keyBytes, key.keyLength) == 0 ? 1 : 0;
}

// Walks the bucket from entry (hash mod capacity) for the key. Returns the entry, -1 when the key is not in the
// bucket (1021), -2 when a record could not be read (1009). On a hit, recordBytes_ points to the key bytes, and the
// value bytes after them when readValue is set.
template <class T>
std::int32_t FileDB<T>::findEntry(Bucket<T>& b, BasicKey<T>& key, bool readValue) {
  if (!b.mayHold(key.hash)) {
    fail(KeyNotFound);
    return -1;
  }
  const Probe probe(key, byteSwapped_);
  const std::uint32_t capacity = b.capacity;
  const std::uint32_t start = key.hash % capacity;
  // From the start entry to the end, then from the first entry back to the start.
  for (int round = 0; round < 2; ++round) {
    const std::uint32_t to = round == 0 ? capacity : start;
    for (std::uint32_t i = b.findHash(key.hash, round == 0 ? start : 0, to); i < to; i = b.findHash(key.hash, i + 1, to)) {
      const int held = entryHoldsKey(b.entry(i), key, probe, readValue);
      if (held < 0) return -2;
      if (held) return static_cast<std::int32_t>(i);
    }
  }
  fail(KeyNotFound);
  return -1;
}

// The same walk over a bucket image where it lies in the view (a checked bucket of native byte order), from the
// start entry (hash mod capacity) that the caller computed.
template <class T>
std::int32_t FileDB<T>::findEntryInView(const std::uint8_t* image, const HashFilter& filter, BasicKey<T>& key,
                                        std::uint32_t start, bool readValue) {
  if (!filter.mayHold(key.hash)) {
    fail(KeyNotFound);
    return -1;
  }
  const Probe probe(key, false);
  const std::uint32_t capacity = bucketCapacityFor(header_.blockSize);
  const std::uint8_t* entries = image + Layout::kBucketHeadSize;
  std::uint32_t i = start;
  do {
    const std::uint8_t* e = entries + std::size_t(i) * Layout::kEntrySize;
    if (load32(e) == key.hash) {
      const int held = entryHoldsKey(e, key, probe, readValue);
      if (held < 0) return -2;
      if (held) return static_cast<std::int32_t>(i);
    }
    i = i + 1 == capacity ? 0 : i + 1;
  } while (i != start);
  fail(KeyNotFound);
  return -1;
}

// The hash of a key filled from an entry: the entry's own when the key's mode is the file's (the entry's key
// bytes gave it), else computed anew.
template <class T>
void FileDB<T>::setFilledHash(BasicKey<T>& key, std::uint32_t entryHash) {
  if (key.hashMode == hashMode_ && !byteSwapped_)
    key.hash = entryHash;
  else
    key.computeHash();
}

// Fills the key from the entry e, whose record bytes are at recordBytes_ (the key bytes, and for a KeyData the
// value bytes too). withKeyBytes: the key's bytes become the record's (iteration); a fetch keeps the caller's for a
// key that carries no value.
template <class T>
void FileDB<T>::fillKey(BasicKey<T>& key, const std::uint8_t* e, bool withKeyBytes) {
  ++keysFilled_;
  const std::uint32_t keyLength = load32(e + Layout::kEntryKeyLength);
  const std::uint32_t valueLength = load32(e + Layout::kEntryValueLength);
  if (key.kind == KindKeyData) {
    const std::uint32_t need = keyLength + valueLength;
    if (key.bufferCapacity < need || !key.buffer) key.reserve(need);
    std::memcpy(key.buffer.get(), recordBytes_, need);
    key.keyBytes = key.buffer.get();
    key.keyLength = keyLength;
    setFilledHash(key, load32(e));
    key.valueLength = valueLength;
    static_cast<KeyData<T>&>(key).valueBytes = key.buffer.get() + keyLength;
    return;
  }
  if (withKeyBytes) {
    if (key.bufferCapacity < keyLength || !key.buffer) key.reserve(keyLength);
    std::memcpy(key.buffer.get(), recordBytes_, keyLength);
    key.keyBytes = key.buffer.get();
    key.keyLength = keyLength;
    setFilledHash(key, load32(e));
  }
  key.valueLength = valueLength;
  if (key.kind == KindKeyAddress) {
    KeyAddress<T>& k = static_cast<KeyAddress<T>&>(key);
    k.owner = this;
    k.valueAddress = static_cast<T>(loadAddress<T>(e + Layout::kEntryAddress) + keyLength);
    k.ownerGeneration = generation_;
  }
}

template <class T>
bool FileDB<T>::fetchKey(BasicKey<T>& key) {
  // setKey hashed the key under its mode already: only a key of another mode, or one never hashed, is hashed here.
  if (key.hashMode != hashMode_ || key.hash == kNoHash) key.setHashMode(hashMode_);
  BucketCache<T>& c = *cache_;
  if (++c.fetchesSinceSelection == c.fetchesBeforeRelease()) releaseUnchangedSlots();
  const std::uint32_t d = c.directory.indexOf(key.hash);
  if (!readDirectoryEntry(d)) return false;
  const T address = c.directory.entries[d];
  if (address == 0) throw detail::DamagedFile("Empty bucket directory entry in DB file");
  // The entry where the walk starts is asked of memory as soon as it is known where it is read, so that its
  // arrival overlaps the look-ups of the bucket and of its filter.
  const std::uint32_t start = key.hash % bucketCapacityFor(header_.blockSize);
  const std::size_t startOffset = Layout::kBucketHeadSize + std::size_t(start) * Layout::kEntrySize;
  // A bucket is read where it lies in the view unless its slot holds changes to it: a fetch changes no bucket, so
  // it need not take a slot, and an unchanged slot holds the bytes of the view. The view's bucket is reached through
  // fewer dependent loads than the slot's (its bucket object, then its image and hash array).
  std::int32_t heldSlot = -1;
  Bucket<T>* held = bucketInSlot(address, &heldSlot);
  // A fetch in a bucket of a slot moves an iteration into that bucket, found or not, as selecting it would.
  auto enterHeld = [&] {
    makeCurrent(held, heldSlot);
    c.currentDirectoryIndex = d;
  };
  const bool inView = !held || !held->dirty;
  if (!inView && !held->mayHold(key.hash)) {
    // A slot that holds changes answers from its own filter: most absent keys end here, without asking memory for
    // its entries. An unchanged slot holds the view's bytes, whose filter answers the same; reading that one alone
    // keeps a cache miss (the slot's filter) out of the way of every key found there.
    enterHeld();
    fail(KeyNotFound);
    return false;
  }
  if (inView && platform::rangeWithin(address, startOffset + 1, view_.reach()))
    detail::prefetch(view_.data() + address + startOffset);
  const HashFilter* filter = nullptr;
  const std::uint8_t* image = nullptr;
  if (inView && (image = bucketInView(address, &filter)) != nullptr) {
    const std::int32_t i = findEntryInView(image, *filter, key, start, key.kind == KindKeyData);
    if (i < 0) {
      if (held) enterHeld();
      return false;
    }
    fillKey(key, image + Layout::kBucketHeadSize + std::size_t(i) * Layout::kEntrySize, false);
    c.current = nullptr;
    c.currentSlot = -1;
    c.currentDirectoryIndex = d;
    c.foundInView = address;
    c.foundInViewEntry = i;
    return true;
  }
  Bucket<T>* b = held;
  if (b) {
    makeCurrent(held, heldSlot);
    detail::prefetch(b->image() + startOffset);
    detail::prefetch(&b->hashAt(start));
  } else if ((b = selectBucket(address)) == nullptr) {
    return false;
  }
  c.currentDirectoryIndex = d;
  std::int32_t i = findEntry(*b, key, key.kind == KindKeyData);
  if (i < 0) return false;
  fillKey(key, b->entry(static_cast<std::uint32_t>(i)), false);
  b->cursor = i;
  return true;
}

template <class T>
bool FileDB<T>::fetchEither(BasicKey<T>& key) {
  if (log_) {
    const int inLog = fetchFromLog(key);
    if (inLog == 1) return true;
    if (inLog == 0) {
      fail(KeyNotFound);  // removed in the log
      return false;
    }
    if (inLog == -2) return false;  // the log failed; its code is on the log
  }
  return fetchKey(key);
}

template <class T>
bool FileDB<T>::fetch(BasicKey<T>& key) {
  return trapped("Unknown exception caught when fetching key from DB file", [&] {
    if (!requireOpen()) return false;
    return fetchEither(key);
  });
}

template <class T>
const std::uint8_t* FileDB<T>::startEntryInView(const BasicKey<T>& key) const {
  if (key.keyLength == 0) return nullptr;
  const BucketCache<T>& c = *cache_;
  const std::uint32_t d = c.directory.indexOf(key.hash);
  if (d >= c.directory.entryCount || !c.directory.holds(d)) return nullptr;
  const std::uint64_t address = c.directory.entries[d];
  const std::uint64_t reach = view_.reach();
  const std::uint64_t at =
      Layout::kBucketHeadSize + std::uint64_t(key.hash % bucketCapacityFor(header_.blockSize)) * Layout::kEntrySize;
  if (address == 0 || address >= reach || at + Layout::kEntrySize > reach - address) return nullptr;
  return view_.data() + address + at;
}

template <class T>
void FileDB<T>::prepareFetches(KeyAddress<T>* keys, std::uint32_t count, ValueRun* run) {
  // Each fetch waits first for its bucket's filter word and for the bucket entry where its walk starts: cache
  // misses of its own. Asked for all keys at once, those misses overlap. A key is hashed here as its fetch would
  // hash it, so the fetch hashes it no more. What is read here only hints: the walks of the fetches decide.
  if (byteSwapped_) return;
  BucketCache<T>& c = *cache_;
  const std::uint32_t capacity = bucketCapacityFor(header_.blockSize);
  const std::uint64_t reach = view_.reach();
  for (std::uint32_t k = 0; k < count; ++k) {
    BasicKey<T>& key = keys[k];
    if (key.hashMode != hashMode_ || key.hash == kNoHash) key.setHashMode(hashMode_);
    if (const std::uint8_t* e = startEntryInView(key)) {
      detail::prefetch(e);
      if (const HashFilter* filter = c.checked.find(c.directory.entries[c.directory.indexOf(key.hash)]))
        detail::prefetch(filter->wordOf(key.hash));
    }
  }
  if (run) {
    readScatteredRun(keys, count, *run);
    return;
  }
  // The records of small values that lie together (a stream's blocks written in sequence) are read with one
  // positioned read into the read-ahead window, where the walks compare their keys and the caller then finds
  // their values; those of large values are left to the view and the caller's own reads. The first and the last
  // key whose record can be told mark the range: waiting for every key's entry here would cost what the walks
  // save.
  std::uint64_t low = ~std::uint64_t(0), high = 0;
  std::uint32_t small = 0;
  auto predict = [&](std::uint32_t k) {
    const std::uint8_t* e = startEntryInView(keys[k]);
    if (!e) return false;
    // Where the walk most likely ends: the start entry, or one of the next few before the bucket's last one.
    for (std::uint32_t i = keys[k].hash % capacity, step = 0;
         load32(e) != keys[k].hash && step < kPredictedEntries && i + 1 < capacity; ++i, ++step)
      e += Layout::kEntrySize;
    if (load32(e) != keys[k].hash) return false;
    const std::uint64_t record = loadAddress<T>(e + Layout::kEntryAddress);
    if (record >= reach) return false;
    const std::uint64_t size =
        std::uint64_t(load32(e + Layout::kEntryKeyLength)) + load32(e + Layout::kEntryValueLength);
    if (size >= kBatchReadAheadRecord) return false;
    ++small;
    low = std::min(low, record);
    high = std::max(high, record + size);
    return true;
  };
  std::uint32_t first = 0;
  while (first < count && !predict(first)) ++first;
  for (std::uint32_t k = count; k > first + 1 && !predict(k - 1); --k) {
  }
  if (small < 2 || high - low > kReadAheadSize || high > std::uint64_t(writtenEnd_) || journal_.holding() ||
      !file_.isOpen())
    return;
  if (readAheadLength_ != 0 && low >= readAheadStart_ && high <= std::uint64_t(readAheadStart_) + readAheadLength_)
    return;
  fillReadAhead(static_cast<T>(low), static_cast<std::uint32_t>(high - low));
}

template <class T>
void FileDB<T>::readScatteredRun(const KeyAddress<T>* keys, std::uint32_t count, ValueRun& run) {
  const std::uint32_t keyLength = count != 0 ? keys[0].keyLength : 0;
  if (keyLength == 0 || run.valueLength == 0 || !run.buffer || journal_.holding() || !file_.isOpen()) return;
  const std::uint32_t capacity = bucketCapacityFor(header_.blockSize);
  const std::uint64_t reach = view_.reach();
  const std::uint64_t stride = std::uint64_t(keyLength) + run.valueLength;
  // Where each key's record most likely lies: at the first entry of its hash in the walk's order. The records
  // taken are the keys' from the first on while each lies after the last one, no more than kScatteredGap bytes
  // beyond it, and has the run's key and value lengths. The walks, which the entries' arrival here speeds up,
  // then tell which really are the keys' records.
  runAddresses_.clear();
  const std::uint64_t most = std::min<std::uint64_t>(count, (run.wanted + run.valueLength - 1) / run.valueLength);
  for (std::uint32_t k = 0; k < most && k < kScatteredRecords; ++k) {
    const KeyAddress<T>& key = keys[k];
    const std::uint8_t* e = startEntryInView(key);
    if (!e || key.keyLength != keyLength) break;
    const std::uint8_t* entries = e - std::size_t(key.hash % capacity) * Layout::kEntrySize;
    if (std::uint64_t(entries - view_.data()) + std::uint64_t(capacity) * Layout::kEntrySize > reach) break;
    std::uint32_t i = key.hash % capacity, steps = 0;
    while (load32(entries + std::size_t(i) * Layout::kEntrySize) != key.hash && ++steps < capacity)
      i = i + 1 == capacity ? 0 : i + 1;
    const std::uint8_t* entry = entries + std::size_t(i) * Layout::kEntrySize;
    if (steps == capacity || load32(entry + Layout::kEntryKeyLength) != keyLength ||
        load32(entry + Layout::kEntryValueLength) != run.valueLength)
      break;
    const std::uint64_t record = loadAddress<T>(entry + Layout::kEntryAddress);
    if (record >= reach) break;
    if (runAddresses_.empty()) {
      if (run.leadLength != 0 && std::uint64_t(run.leadAddress) + run.leadLength != record) return;
    } else {
      const std::uint64_t after = runAddresses_.back() + stride;
      if (record < after || record - after > kScatteredGap) break;
    }
    runAddresses_.push_back(record);
  }
  if (runAddresses_.empty()) return;
  const std::uint32_t n = static_cast<std::uint32_t>(runAddresses_.size());
  ScatteredKeys::Run r;
  r.leadAddress = run.leadAddress;
  r.leadLength = run.leadLength;
  r.addresses = runAddresses_.data();
  r.count = n;
  r.keyLength = keyLength;
  r.valueLength = run.valueLength;
  r.wanted = std::min<std::uint64_t>(run.wanted, std::uint64_t(n) * run.valueLength);
  if (r.endOfBytes() > std::uint64_t(writtenEnd_)) return;
  if (scatteredKeys_.read(file_, r, run.buffer)) filePosition_ = static_cast<T>(r.endOfBytes());
}

template <class T>
std::uint32_t FileDB<T>::fetchBatch(KeyAddress<T>* keys, std::uint32_t count, ValueRun* run) {
  std::uint32_t found = 0;
  // The keys read for a run serve its walks only.
  struct DropKeys {
    ~DropKeys() { keys.clear(); }
    ScatteredKeys& keys;
  } dropKeys{scatteredKeys_};
  trapped("Unknown exception caught when fetching key from DB file", [&] {
    if (!requireOpen()) return false;
    if (!keys && count != 0) {
      fail(InvalidKey);
      return false;
    }
    if (!log_) prepareFetches(keys, count, run);
    while (found < count && fetchEither(keys[found])) ++found;
    return found == count;
  });
  if (run && scatteredKeys_.count() != 0) {
    // The values in the buffer are the keys' while each key, from the first on, was found at its place.
    std::uint32_t atTheirPlaces = 0;
    while (atTheirPlaces < scatteredKeys_.count() && atTheirPlaces < found) {
      const KeyAddress<T>& key = keys[atTheirPlaces];
      if (key.owner != this || key.valueLength != run->valueLength ||
          std::uint64_t(key.valueAddress) != scatteredKeys_.valueAddress(atTheirPlaces))
        break;
      ++atTheirPlaces;
    }
    run->readBytes = run->leadLength + std::min<std::uint64_t>(run->wanted, std::uint64_t(atTheirPlaces) * run->valueLength);
  }
  return found;
}

template <class T>
std::uint32_t FileDB<T>::fetchAddresses(KeyAddress<T>* keys, std::uint32_t count) {
  return fetchBatch(keys, count, nullptr);
}

template <class T>
std::uint32_t FileDB<T>::fetchRun(KeyAddress<T>* keys, std::uint32_t count, ValueRun& run) {
  run.readBytes = 0;
  return fetchBatch(keys, count, &run);
}

template <class T>
bool FileDB<T>::lookup(BasicKey<T>& key) {
  return fetch(key);
}

// Steps to the next record of the main file in directory order.
template <class T>
bool FileDB<T>::stepNext(BasicKey<T>& key, bool restart) {
  BucketCache<T>& c = *cache_;
  BucketDirectory<T>& d = c.directory;
  if (!readWholeDirectory()) return false;
  Bucket<T>* b = c.current;
  if (!restart && !b && c.foundInView != 0) {
    // The last fetch found its record in a bucket outside the cache: the walk goes on from there.
    const std::int32_t entry = c.foundInViewEntry;
    const std::uint32_t directoryIndex = c.currentDirectoryIndex;
    b = selectBucket(c.foundInView);
    if (!b) return false;
    c.currentDirectoryIndex = directoryIndex;
    b->cursor = entry;
  }
  if (restart || !b) {
    if (d.entries[0] == 0) throw detail::DamagedFile("Empty bucket directory entry in DB file");
    b = selectBucket(d.entries[0]);
    if (!b) return false;
    c.currentDirectoryIndex = 0;
    b->cursor = -1;
  }
  // Records lie in the order they were written, not in the bucket's: each is a cache miss of its own, and the work
  // between two of them keeps the processor from overlapping those misses. So every step asks memory for the
  // records of the entries up to kWalkPrefetchDistance ahead of the one it returns that no earlier step asked for.
  // The hints are written out here: a function whose only effect is a hint may be dropped by the compiler.
  const bool withValue = key.kind == KindKeyData;
  for (;;) {
    const std::uint32_t from = static_cast<std::uint32_t>(b->cursor + 1);
    std::uint32_t i = from;
    while (i < b->capacity && b->entryFree(i)) ++i;
    if (i < b->capacity) {
      b->cursor = static_cast<std::int32_t>(i);
      const std::uint32_t askTo = std::min(b->capacity, i + kWalkPrefetchDistance + 1);
      for (std::uint32_t k = from == 0 ? 0 : from + kWalkPrefetchDistance; k < askTo; ++k) {
        if (b->entryFree(k)) continue;
        const std::uint64_t at = b->entryAddress(k);
        const std::uint64_t size = b->entryKeyLength(k) + (withValue ? std::uint64_t(b->entryValueLength(k)) : 0);
        if (size == 0 || !platform::rangeWithin(at, size, view_.reach())) continue;
        const std::uint8_t* p = view_.data() + at;
        const std::uint64_t bytes = std::min<std::uint64_t>(size, kWalkPrefetchBytes);
        for (std::uint64_t o = 0; o < bytes; o += 64) detail::prefetch(p + o);
        detail::prefetch(p + bytes - 1);
      }
      const std::uint32_t size = b->entryKeyLength(i) + (withValue ? b->entryValueLength(i) : 0);
      if (!readRecord(b->entryAddress(i), size)) return false;
      fillKey(key, b->entry(i), true);
      return true;
    }
    b->cursor = static_cast<std::int32_t>(b->capacity) - 1;
    // The next bucket is the one after the run of directory entries that hold this one. The walk only moves
    // forward through the directory, so it ends whatever the directory holds.
    std::uint32_t j = c.currentDirectoryIndex;
    if (j >= d.entryCount || d.entries[j] != b->address) {
      j = 0;
      while (j < d.entryCount && d.entries[j] != b->address) ++j;
    }
    while (j < d.entryCount && d.entries[j] == b->address) ++j;
    if (j >= d.entryCount || d.entries[j] == 0) {
      fail(NoNextElement);
      return false;
    }
    b = selectBucket(d.entries[j]);
    if (!b) return false;
    c.currentDirectoryIndex = j;
    b->cursor = -1;
  }
}

// Sets the key's hash mode to the file's, then steps on past the statistics record and past the records that the
// log shadows. The key's hash is computed for its bytes only when no record is filled into it, on every way out:
// a filled key takes its hash from the record's entry, so computing it first (a walk's largest cost after the
// record misses) would give the same key.
template <class T>
bool FileDB<T>::stepNextSkipping(BasicKey<T>& key, bool restart) {
  struct HashUnlessFilled {
    ~HashUnlessFilled() {
      if (db.keysFilled_ == before && key.keyLength != 0) key.computeHash();
    }
    const FileDB& db;
    BasicKey<T>& key;
    const std::uint64_t before;
  } hashUnlessFilled{*this, key, keysFilled_};
  key.hashMode = hashMode_;
  bool found = stepNext(key, restart);
  while (found && ((key.keyLength == sizeof kStatisticsKey &&
                    std::memcmp(key.keyBytes, kStatisticsKey, sizeof kStatisticsKey) == 0) ||
                   logHolds(key)))
    found = stepNext(key, false);
  return found;
}

template <class T>
bool FileDB<T>::firstKey(BasicKey<T>& key) {
  return trapped("Unknown exception caught when finding first key in DB file", [&] {
    if (!requireOpen()) return false;
    if (log_) {
      iterationInMainFile_ = false;
      if (nextLiveInLog(key, true)) return true;
      if (log_->isOpen() && log_->errorCode() != NoNextElement) return false;  // the log failed
    }
    iterationInMainFile_ = true;
    return stepNextSkipping(key, true);
  });
}

template <class T>
bool FileDB<T>::nextKey(BasicKey<T>& key) {
  return trapped("Unknown exception caught when finding next key in DB file", [&] {
    if (!requireOpen()) return false;
    if (!iterationInMainFile_) {
      if (!log_) {
        fail(NextNotInitialized);
        return false;
      }
      if (nextLiveInLog(key, false)) return true;
      const std::uint32_t logError = log_->isOpen() ? log_->errorCode() : NoNextElement;
      if (logError != NoNextElement && logError != NextNotInitialized) return false;  // the log failed
      iterationInMainFile_ = true;
      return stepNextSkipping(key, true);
    }
    return stepNextSkipping(key, false);
  });
}

}  // namespace vanto::filedb
