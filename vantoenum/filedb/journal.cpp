#include "filedb/journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/filesystem.h"
#include "platform/folder_sync.h"

namespace vanto::filedb {
namespace {

using platform::loadLe32;
using platform::loadLe64;
using platform::storeLe32;
using platform::storeLe64;

constexpr std::uint8_t kMagic[8] = {'V', 'J', 'O', 'U', 'R', 'N', 'A', 'L'};
// Version 3 added records of changed bytes within a page; a journal of version 2 is still recovered.
constexpr std::uint32_t kVersion = 3;
constexpr std::uint32_t kVersionFullPages = 2;
constexpr std::uint32_t kKindFlushes = 1;
constexpr std::uint32_t kKindCommit = 2;
constexpr std::uint32_t kRecordHead = 24;
constexpr std::uint32_t kRecordTail = 8;
constexpr std::uint32_t kOldBytes = 1;
constexpr std::uint32_t kNewBytes = 2;
constexpr std::uint32_t kCommitRecord = 3;
constexpr std::uint32_t kChangedBytes = 4;
// Committed pages kept in memory before a checkpoint writes them into the file, and the length of a log of
// commits beyond which the checkpoint also starts a new one.
constexpr std::size_t kCheckpointBytes = 64u << 20;
constexpr std::uint64_t kLogRestartBytes = 256u << 20;
constexpr std::uint64_t kP = Journal::kPageSize;
constexpr std::uint64_t kFlushP = Journal::kFlushPageSize;
std::atomic<std::uint32_t> largeCommitPagesNow{Journal::kLargeCommitPages};

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;

inline std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline std::uint64_t lane(std::uint64_t acc, std::uint64_t word) { return rotl(acc + word * kPrime2, 31) * kPrime1; }

// A 64-bit checksum in four independent lanes, so that hashing a commit's pages costs little next to its syncs.
// It recognises torn and stale bytes; it is no defence against someone forging a journal (nothing here is).
std::uint64_t checksum(const std::uint8_t* p, std::size_t n, std::uint64_t seed) {
  std::uint64_t a = seed + kPrime1 + kPrime2, b = seed + kPrime2, c = seed, d = seed - kPrime1;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = lane(a, loadLe64(p + i));
    b = lane(b, loadLe64(p + i + 8));
    c = lane(c, loadLe64(p + i + 16));
    d = lane(d, loadLe64(p + i + 24));
  }
  std::uint64_t h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18) + n;
  for (; i + 8 <= n; i += 8) h = rotl(h ^ lane(0, loadLe64(p + i)), 27) * kPrime1 + kPrime3;
  for (; i < n; ++i) h = rotl(h ^ (p[i] * kPrime3), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

struct Header {
  std::uint32_t version = kVersion;
  std::uint32_t kind = 0;
  std::uint64_t nonce = 0;
  std::uint64_t before = 0;
};

void encodeHeader(std::uint8_t* h, const Header& v) {
  std::memset(h, 0, Journal::kHeaderSize);
  std::memcpy(h, kMagic, 8);
  storeLe32(h + 8, kVersion);
  storeLe32(h + 12, v.kind);
  storeLe64(h + 16, v.nonce);
  storeLe64(h + 24, v.before);
  storeLe32(h + 32, v.kind == kKindFlushes ? Journal::kFlushPageSize : Journal::kPageSize);
  storeLe64(h + 56, checksum(h, 56, 0));
}

// A sound header of a form this engine does not know (another version) is not spoilt: it may describe changes
// that the file needs, so the file is not opened past it.
bool foreignHeader(const std::uint8_t* h) {
  return std::memcmp(h, kMagic, 8) == 0 && loadLe64(h + 56) == checksum(h, 56, 0);
}

bool decodeHeader(const std::uint8_t* h, Header* v) {
  v->version = loadLe32(h + 8);
  if (std::memcmp(h, kMagic, 8) != 0 || (v->version != kVersion && v->version != kVersionFullPages) ||
      loadLe64(h + 56) != checksum(h, 56, 0))
    return false;
  v->kind = loadLe32(h + 12);
  v->nonce = loadLe64(h + 16);
  v->before = loadLe64(h + 24);
  const std::uint32_t page = loadLe32(h + 32);
  return (v->kind == kKindFlushes && page == Journal::kFlushPageSize) ||
         (v->kind == kKindCommit && page == Journal::kPageSize);
}

// Differs between cycles and logs of one journal file, also across processes.
std::uint64_t newNonce() {
  static std::atomic<std::uint64_t> counter{0};  // journals are opened on several threads at once
  const std::uint64_t t1 = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t t2 = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::uint8_t seed[32];
  storeLe64(seed, t1);
  storeLe64(seed + 8, t2);
  storeLe64(seed + 16, counter.fetch_add(1, std::memory_order_relaxed) + 1);
  storeLe64(seed + 24, reinterpret_cast<std::uintptr_t>(&counter));
  return checksum(seed, sizeof seed, t2) | 1;
}

// Appends one record to image; *chain is the checksum of the record before and becomes this one's.
void appendRecord(std::vector<std::uint8_t>& image, std::uint64_t offset, std::uint32_t type, std::uint64_t size,
                  const std::uint8_t* bytes, std::size_t n, std::uint64_t* chain) {
  const std::size_t base = image.size();
  image.resize(base + kRecordHead + n + kRecordTail);
  std::uint8_t* r = image.data() + base;
  storeLe64(r, offset);
  storeLe32(r + 8, static_cast<std::uint32_t>(n));
  storeLe32(r + 12, type);
  storeLe64(r + 16, size);
  if (n != 0) std::memcpy(r + kRecordHead, bytes, n);
  *chain = checksum(r, kRecordHead + n, *chain);
  storeLe64(r + kRecordHead + n, *chain);
}

struct Record {
  std::uint64_t offset = 0;
  std::uint32_t type = 0;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads the record at *at; false when it is short, does not fit its kind of journal, or fails its checksum (the
// end of the valid ones).
bool readRecord(const platform::File& j, std::uint64_t* at, const Header& h, std::uint64_t* chain, Record* r) {
  std::uint8_t head[kRecordHead];
  std::size_t got = 0;
  if (!j.readAt(*at, head, sizeof head, &got) || got != sizeof head) return false;
  r->offset = loadLe64(head);
  const std::uint32_t n = loadLe32(head + 8);
  r->type = loadLe32(head + 12);
  r->size = loadLe64(head + 16);
  const std::uint64_t unit = h.kind == kKindFlushes ? kFlushP : kP;
  if (r->type == kChangedBytes) {
    // Changed bytes lie within one page.
    if (h.kind != kKindCommit || h.version < kVersion || n == 0 || r->offset > UINT64_MAX - kP ||
        r->offset % kP + n > kP)
      return false;
  } else if (n > unit || r->offset % unit != 0) {
    return false;
  } else if (h.kind == kKindFlushes) {
    if (r->type != kOldBytes || r->offset >= h.before || n != std::min<std::uint64_t>(unit, h.before - r->offset))
      return false;
  } else if (r->type == kCommitRecord) {
    if (n != 0) return false;
  } else if (r->type != kNewBytes || r->offset > UINT64_MAX - kP) {
    return false;
  }
  std::vector<std::uint8_t> all(kRecordHead + n + kRecordTail);
  std::memcpy(all.data(), head, kRecordHead);
  const std::size_t rest = n + kRecordTail;
  if (!j.readAt(*at + kRecordHead, all.data() + kRecordHead, rest, &got) || got != rest) return false;
  const std::uint64_t sum = checksum(all.data(), kRecordHead + n, *chain);
  if (loadLe64(all.data() + kRecordHead + n) != sum) return false;
  *chain = sum;
  r->bytes.assign(all.begin() + kRecordHead, all.begin() + kRecordHead + n);
  *at += kRecordHead + rest;
  return true;
}

bool spoil(const platform::File& j, bool durably) {
  static const std::uint8_t kZero[Journal::kHeaderSize] = {};
  return j.writeAt(0, kZero, sizeof kZero) && (!durably || j.syncData());
}

}  // namespace

std::u16string Journal::pathFor(const std::u16string& mainPath) { return mainPath + u"-journal"; }

bool Journal::waitsForRecovery(const std::u16string& mainPath) {
  platform::File j;
  if (!j.open(pathFor(mainPath), platform::FileAccess::Read, platform::FileCreation::OpenExisting)) return false;
  std::uint8_t h[kHeaderSize];
  std::size_t got = 0;
  Header header;
  return j.readAt(0, h, sizeof h, &got) && got == sizeof h && (decodeHeader(h, &header) || foreignHeader(h));
}

void Journal::discard(const std::u16string& journalPath) {
  if (platform::pathExists(journalPath)) platform::removeFile(journalPath);
}

bool Journal::recover(const platform::File& main, const std::u16string& journalPath, Recovery* result) {
  *result = Recovery{};
  platform::File j;
  if (!j.open(journalPath, platform::FileAccess::ReadWrite, platform::FileCreation::OpenExisting,
              platform::FileSharing::DenyWrite))
    return !platform::pathExists(journalPath);
  std::uint8_t raw[kHeaderSize];
  std::size_t got = 0;
  Header h;
  if (!j.readAt(0, raw, sizeof raw, &got)) return false;
  if (got != sizeof raw || !decodeHeader(raw, &h)) {
    if (got == sizeof raw && foreignHeader(raw)) return false;
    // Spoilt or torn: it describes nothing that the file still needs.
    j.close();
    return platform::removeFile(journalPath);
  }
  std::uint64_t at = kHeaderSize;
  std::uint64_t chain = h.nonce;
  Record r;
  bool apply = false;
  std::uint64_t size = h.before;
  if (h.kind == kKindFlushes) {
    // Old bytes, each page once: written back as they come.
    while (readRecord(j, &at, h, &chain, &r))
      if (!main.writeAt(r.offset, r.bytes.data(), r.bytes.size())) return false;
    apply = true;
    result->emptied = h.before == 0;
  } else {
    // New bytes, replayed up to the last complete commit: the latest bytes of each page it names. A page's
    // changed bytes go over its bytes as the records before left them, or as the file holds them; they lie within
    // those bytes (a commit logs them only for such a page), and any that do not are ignored.
    std::vector<Record> transaction;
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> replay;
    std::uint8_t base[kP];
    while (readRecord(j, &at, h, &chain, &r)) {
      if (r.type != kCommitRecord) {
        transaction.push_back(std::move(r));
        r = Record{};
        continue;
      }
      for (Record& change : transaction) {
        const std::uint64_t start = change.offset / kP * kP;
        if (change.type == kNewBytes) {
          replay[start] = std::move(change.bytes);
          continue;
        }
        auto page = replay.find(start);
        if (page == replay.end()) {
          std::size_t got = 0;
          if (!main.readAt(start, base, sizeof base, &got)) return false;
          page = replay.emplace(start, std::vector<std::uint8_t>(base, base + got)).first;
        }
        const std::size_t within = static_cast<std::size_t>(change.offset - start);
        if (within + change.bytes.size() <= page->second.size())
          std::memcpy(page->second.data() + within, change.bytes.data(), change.bytes.size());
      }
      transaction.clear();
      size = r.size;
      apply = true;
    }
    if (apply) {
      for (const auto& page : replay)
        if (page.first < size) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(page.second.size(), size - page.first));
          if (!main.writeAt(page.first, page.second.data(), n)) return false;
        }
    }
  }
  if (apply) {
    std::uint64_t now = 0;
    if (!main.size(&now) || (now != size && !main.resize(size)) || !main.syncData()) return false;
    result->applied = true;
  }
  if (!spoil(j, true)) return false;
  j.close();
  return platform::removeFile(journalPath);
}

void Journal::setLargeCommitPages(std::uint32_t pages) { largeCommitPagesNow.store(pages, std::memory_order_relaxed); }

std::uint32_t Journal::largeCommitPages() { return largeCommitPagesNow.load(std::memory_order_relaxed); }

Journal::~Journal() {
  if (fileOpen_) file_.close();
}

void Journal::attach(const platform::File& main, const std::u16string& journalPath, Mode mode) {
  if (fileOpen_) file_.close();
  fileOpen_ = false;
  main_ = &main;
  path_ = journalPath;
  mode_ = mode;
  active_ = false;
  logStarted_ = false;
  mainSynced_ = false;
  pending_.clear();
  committed_.clear();
  arena_.clear();
  freeSlots_.clear();
  slotCount_ = 0;
}

bool Journal::ensureFile() {
  if (!fileOpen_) {
    fileOpen_ = file_.open(path_, platform::FileAccess::ReadWrite, platform::FileCreation::OpenAlways,
                           platform::FileSharing::DenyWrite);
    nameOnDisk_ = false;
  }
  return fileOpen_;
}

bool Journal::ensureNameOnDisk() {
  // The journal was made by this object (a recovery removed any earlier one), and a new file beside it may have
  // been made just before: one folder sync puts both names on disk, once per journal, not once per commit.
  if (!nameOnDisk_) nameOnDisk_ = platform::FolderSync::namesOf(path_);
  return nameOnDisk_;
}

bool Journal::spoilHeader(bool durably) { return !fileOpen_ || spoil(file_, durably); }

bool Journal::begin(std::uint64_t fileSize, std::uint32_t kind) {
  if (kind == kKindCommit) {
    // Only the first transaction after a checkpoint learns the size; later ones start where the last commit ended.
    if (committed_.empty()) committedSize_ = fileSize;
    sizeBefore_ = committedSize_;
    // A new log starts from the file as it is, which a large commit makes sure is on disk (what the header
    // names beyond the file's end is not there to build on).
    if (!logStarted_) {
      std::uint64_t actual = 0;
      if (!main_->size(&actual)) return false;
      stableEnd_ = std::min(sizeBefore_, actual) / kP * kP;
      logged_.clear();
    }
    active_ = true;
    return true;
  }
  nonce_ = newNonce();
  chain_ = nonce_;
  // A new file's header already names the size it is about to reach; what there is to keep is what is on disk.
  std::uint64_t actual = 0;
  if (!main_->size(&actual)) return false;
  sizeBefore_ = std::min(fileSize, actual);
  appendAt_ = kHeaderSize;
  std::uint8_t h[kHeaderSize];
  Header v;
  v.kind = kind;
  v.nonce = nonce_;
  v.before = sizeBefore_;
  encodeHeader(h, v);
  if (!ensureFile() || !file_.writeAt(0, h, sizeof h)) return false;
  saved_.assign(static_cast<std::size_t>((sizeBefore_ / kFlushP) / 64 + 1), 0);
  savedWords_.clear();
  active_ = true;
  return true;
}

bool Journal::protect(std::uint64_t offset, std::uint64_t count, std::uint64_t fileSize, const std::uint8_t* view,
                      std::uint64_t viewReach) {
  if (!active_ && !begin(fileSize, kKindFlushes)) return false;
  const std::uint64_t end = std::min(offset + count, sizeBefore_);
  if (offset >= end) return true;
  image_.clear();
  std::uint64_t chain = chain_;
  std::uint8_t page[kFlushPageSize];
  std::uint64_t first = offset / kFlushP, last = first;
  for (std::uint64_t p = first; p * kFlushP < end; ++p) {
    last = p;
    if (saved_[static_cast<std::size_t>(p / 64)] & (std::uint64_t(1) << (p % 64))) continue;
    const std::uint64_t at = p * kFlushP;
    const std::size_t n = static_cast<std::size_t>(std::min(kFlushP, sizeBefore_ - at));
    const std::uint8_t* old = view && at + n <= viewReach ? view + at : nullptr;
    if (!old) {
      std::size_t got = 0;
      if (!main_->readAt(at, page, n, &got) || got != n) return false;
      old = page;
    }
    appendRecord(image_, at, kOldBytes, 0, old, n, &chain);
  }
  if (image_.empty()) return true;
  // The old bytes reach the journal before the file's page is overwritten: a process that dies between the two
  // leaves a record that restores what was there anyway.
  if (!file_.writeAt(appendAt_, image_.data(), image_.size())) return false;
  appendAt_ += image_.size();
  chain_ = chain;
  for (std::uint64_t p = first; p <= last; ++p) {
    std::uint64_t& word = saved_[static_cast<std::size_t>(p / 64)];
    if (word == 0) savedWords_.push_back(static_cast<std::size_t>(p / 64));
    word |= std::uint64_t(1) << (p % 64);
  }
  return true;
}

bool Journal::beforeGrowth(std::uint64_t fileSize) {
  if (active_) return true;
  return begin(fileSize, mode_ == Mode::Flushes ? kKindFlushes : kKindCommit);
}

bool Journal::endFlush() {
  if (!active_ || mode_ != Mode::Flushes) return true;
  active_ = false;
  for (std::size_t w : savedWords_) saved_[w] = 0;
  savedWords_.clear();
  return spoilHeader(false);
}

std::uint32_t Journal::newSlot() {
  if (!freeSlots_.empty()) {
    const std::uint32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
  }
  const std::uint32_t slot = slotCount_++;
  if (slot % kSlotsPerChunk == 0) arena_.emplace_back(new std::uint8_t[kSlotsPerChunk * kP]);
  changed_.resize(slotCount_);
  return slot;
}

void Journal::markChanged(std::uint32_t* pieces, const std::uint8_t* old, const std::uint8_t* in, std::size_t within,
                          std::size_t n) {
  // Each piece of the page that the write covers, compared where it covers it.
  std::size_t i = 0;
  while (i < n) {
    const std::size_t piece = (within + i) / kPieceSize;
    const std::size_t m = std::min(n - i, (piece + 1) * kPieceSize - (within + i));
    if (!(*pieces >> piece & 1) && std::memcmp(old + i, in + i, m) != 0) *pieces |= std::uint32_t(1) << piece;
    i += m;
  }
}

template <class F>
void Journal::forEachChangedRun(std::uint32_t pieces, F&& run) {
  // A run of changed pieces goes in one record; a single unchanged piece between two runs costs what a record's
  // head and tail do, and joins them.
  std::uint32_t p = 0;
  while (p < kPiecesPerPage) {
    if (!(pieces >> p & 1)) {
      ++p;
      continue;
    }
    std::uint32_t end = p + 1;
    while (end < kPiecesPerPage && ((pieces >> end & 1) || (end + 1 < kPiecesPerPage && (pieces >> (end + 1) & 1))))
      ++end;
    run(p * kPieceSize, end * kPieceSize);
    p = end;
  }
}

bool Journal::hold(std::uint64_t offset, const void* bytes, std::size_t count, std::uint64_t fileSize) {
  if (!active_ && !begin(fileSize, kKindCommit)) return false;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  while (count != 0) {
    const std::uint64_t page = offset / kP;
    const std::size_t within = static_cast<std::size_t>(offset % kP);
    const std::size_t n = std::min<std::size_t>(count, kP - within);
    auto found = pending_.find(page);
    if (found == pending_.end()) {
      // A page's first write in this transaction starts from its committed bytes, or from the file's.
      const std::uint32_t slot = newSlot();
      std::uint8_t* base = slotBytes(slot);
      const auto committed = committed_.find(page);
      changed_[slot] = 0;
      if (committed != committed_.end()) {
        std::memcpy(base, slotBytes(committed->second), kP);
      } else if (n == kP) {
        // The write covers the whole page: nothing of the file's bytes survives it.
        changed_[slot] = kAllPieces;
      } else {
        std::size_t got = 0;
        if (!main_->readAt(page * kP, base, kP, &got)) {
          freeSlots_.push_back(slot);
          return false;
        }
        std::memset(base + got, 0, kP - got);
      }
      found = pending_.emplace(page, slot).first;
    }
    std::uint8_t* at = slotBytes(found->second) + within;
    // A large commit logs only the bytes that changed of a page whose earlier bytes the log can rebuild.
    if (rebuilt(page))
      markChanged(&changed_[found->second], at, in, within, n);
    else
      changed_[found->second] = kAllPieces;
    std::memcpy(at, in, n);
    in += n;
    offset += n;
    count -= n;
  }
  return true;
}

bool Journal::read(std::uint64_t offset, void* buffer, std::size_t count) const {
  auto* out = static_cast<std::uint8_t*>(buffer);
  auto held = [&](std::uint64_t page) -> const std::uint8_t* {
    auto p = pending_.find(page);
    if (p != pending_.end()) return slotBytes(p->second);
    auto c = committed_.find(page);
    if (c != committed_.end()) return slotBytes(c->second);
    return nullptr;
  };
  while (count != 0) {
    const std::size_t within = static_cast<std::size_t>(offset % kP);
    if (const std::uint8_t* page = held(offset / kP)) {
      const std::size_t n = std::min<std::size_t>(count, kP - within);
      std::memcpy(out, page + within, n);
      out += n;
      offset += n;
      count -= n;
      continue;
    }
    // A run of pages that nothing holds: one read from the file.
    std::size_t run = std::min<std::size_t>(count, kP - within);
    while (run < count && !held((offset + run) / kP)) run += std::min<std::size_t>(count - run, kP);
    std::size_t got = 0;
    if (!main_->readAt(offset, out, run, &got) || got != run) return false;
    out += run;
    offset += run;
    count -= run;
  }
  return true;
}

void Journal::dropPending() {
  for (const auto& page : pending_) freeSlots_.push_back(page.second);
  pending_.clear();
  active_ = false;
}

bool Journal::commit(std::uint64_t finalSize) {
  if (!active_) return true;
  std::vector<std::uint64_t> pages;
  pages.reserve(pending_.size());
  for (const auto& page : pending_) pages.push_back(page.first);
  std::sort(pages.begin(), pages.end());
  // A large commit logs the changed pieces of each page that a replay rebuilds, rather than the whole page: the
  // rest of such a page is in a whole-page record of this log, or on disk in the file as every commit of this log
  // found it (below the stable end). So that it is, the file is synced once before the first large commit after
  // the journal was attached (a checkpoint syncs it too).
  const bool large = pages.size() >= largeCommitPages();
  if (large && !mainSynced_) {
    if (!main_->syncData()) {
      abandon();
      return false;
    }
    mainSynced_ = true;
  }
  auto changedOnly = [&](std::uint64_t page) { return large && (page + 1) * kP <= finalSize && rebuilt(page); };
  std::size_t bytes = kRecordHead + kRecordTail + (logStarted_ ? 0 : kHeaderSize);
  for (std::uint64_t page : pages) {
    const std::uint64_t at = page * kP;
    if (changedOnly(page))
      forEachChangedRun(changed_[pending_.at(page)],
                        [&](std::uint32_t begin, std::uint32_t end) { bytes += kRecordHead + kRecordTail + end - begin; });
    else
      bytes += kRecordHead + kRecordTail + (at < finalSize ? static_cast<std::size_t>(std::min(kP, finalSize - at)) : 0);
  }
  image_.clear();
  image_.reserve(bytes);
  std::uint64_t writeAt = appendAt_;
  if (!logStarted_) {
    // A new log after a checkpoint: its header goes out with its first commit, in the same write and sync.
    nonce_ = newNonce();
    chain_ = nonce_;
    writeAt = 0;
    image_.resize(kHeaderSize);
    Header v;
    v.kind = kKindCommit;
    v.nonce = nonce_;
    encodeHeader(image_.data(), v);
  }
  std::uint64_t chain = chain_;
  std::vector<std::uint64_t> wholePages;
  for (std::uint64_t page : pages) {
    const std::uint64_t at = page * kP;
    const std::uint32_t slot = pending_.at(page);
    if (changedOnly(page)) {
      // A page whose writes changed nothing needs no record.
      forEachChangedRun(changed_[slot], [&](std::uint32_t begin, std::uint32_t end) {
        appendRecord(image_, at + begin, kChangedBytes, 0, slotBytes(slot) + begin, end - begin, &chain);
      });
      continue;
    }
    const std::size_t n = at < finalSize ? static_cast<std::size_t>(std::min(kP, finalSize - at)) : 0;
    appendRecord(image_, at, kNewBytes, 0, slotBytes(slot), n, &chain);
    if (n == kP) wholePages.push_back(page);
  }
  appendRecord(image_, 0, kCommitRecord, finalSize, nullptr, 0, &chain);
  // The one sync of a commit: once the journal holds its commit record on disk, the commit is durable.
  // A commit is only durable under names that are: the folder sync comes before the journal's bytes, so that a
  // failure here leaves nothing to replay.
  if (!ensureFile() || !ensureNameOnDisk()) {
    abandon();
    return false;
  }
  if (!file_.writeAt(writeAt, image_.data(), image_.size()) || !file_.syncData()) {
    // Whatever of it reached the journal lies beyond the last valid record: no recovery replays it, as long as
    // its first record is spoilt (should the device refuse even that, only a sync failure can have let the
    // whole commit reach it, and then it is replayed whole).
    static const std::uint8_t kZero[kRecordHead] = {};
    if (fileOpen_) file_.writeAt(logStarted_ ? appendAt_ : 0, kZero, sizeof kZero);
    abandon();
    return false;
  }
  logStarted_ = true;
  appendAt_ = writeAt + image_.size();
  chain_ = chain;
  for (std::uint64_t page : pages) {
    const std::uint32_t slot = pending_.at(page);
    auto c = committed_.find(page);
    if (c != committed_.end()) {
      freeSlots_.push_back(c->second);
      c->second = slot;
    } else {
      committed_.emplace(page, slot);
    }
  }
  pending_.clear();
  // Pages logged whole can take changed bytes from now on; the pages beyond the size of a commit that cut the
  // file cannot (their bytes once it grows again are new ones, not the log's).
  for (std::uint64_t page : wholePages) {
    const std::size_t word = static_cast<std::size_t>(page / 64);
    if (word >= logged_.size()) logged_.resize(word + 1, 0);
    logged_[word] |= std::uint64_t(1) << (page % 64);
  }
  if (finalSize < committedSize_) {
    stableEnd_ = std::min(stableEnd_, finalSize / kP * kP);
    const std::uint64_t keep = finalSize / kP;  // pages below it lie wholly within the file
    for (std::uint64_t page = keep; page / 64 < logged_.size(); ++page) {
      if (page % 64 == 0) {
        logged_.resize(static_cast<std::size_t>(page / 64));
        break;
      }
      logged_[static_cast<std::size_t>(page / 64)] &= ~(std::uint64_t(1) << (page % 64));
    }
  }
  committedSize_ = finalSize;
  active_ = false;
  // The commit stands whatever the checkpoint does: a failed one leaves the pages in memory and in the journal.
  if (committed_.size() * kP >= kCheckpointBytes) checkpoint();
  return true;
}

bool Journal::checkpoint() {
  if (committed_.empty()) return true;
  std::vector<std::uint64_t> pages;
  pages.reserve(committed_.size());
  for (const auto& page : committed_) pages.push_back(page.first);
  std::sort(pages.begin(), pages.end());
  // Runs of adjacent pages go out in one write each.
  std::vector<std::uint8_t>& run = image_;
  std::size_t i = 0;
  while (i < pages.size()) {
    const std::uint64_t start = pages[i] * kP;
    run.clear();
    std::size_t k = i;
    while (k < pages.size() && pages[k] * kP == start + run.size() && run.size() < (1u << 20)) {
      const std::uint64_t at = pages[k] * kP;
      const std::size_t n = at < committedSize_ ? static_cast<std::size_t>(std::min(kP, committedSize_ - at)) : 0;
      const std::uint8_t* bytes = slotBytes(committed_.at(pages[k]));
      run.insert(run.end(), bytes, bytes + n);
      ++k;
      if (n < kP) break;
    }
    if (!run.empty() && !main_->writeAt(start, run.data(), run.size())) return false;
    i = k;
  }
  std::uint64_t size = 0;
  if (!main_->size(&size) || (size != committedSize_ && !main_->resize(committedSize_)) || !main_->syncData())
    return false;
  mainSynced_ = true;
  // The file holds every commit now. The log goes on after them (replaying it from its start gives the same
  // bytes), until it grows long; then it is spoilt on disk before a new one may overwrite it, since a new log torn
  // over an old one must not leave a prefix of old commits to replay over newer bytes.
  // Their slots serve the next transactions (the memory goes when the journal is detached).
  for (const auto& page : committed_) freeSlots_.push_back(page.second);
  committed_.clear();
  return appendAt_ < kLogRestartBytes || restartLog();
}

bool Journal::restartLog() {
  if (!logStarted_) return true;
  if (!spoilHeader(true)) return false;
  logStarted_ = false;
  return true;
}

void Journal::abandon() {
  if (mode_ == Mode::Flushes || !active_) return;
  dropPending();
  // Growth beyond the last commit is cut back; should that fail, the bytes beyond lie outside the file's header.
  std::uint64_t size = 0;
  if (main_->size(&size) && size > committedSize_) main_->resize(committedSize_);
}

bool Journal::detach() {
  bool ok = true;
  if (mode_ == Mode::Flushes) {
    ok = endFlush();
  } else {
    abandon();
    // A journal still needed (a failed checkpoint) stays; one no longer needed is spoilt on disk before it goes.
    ok = checkpoint() && restartLog();
    if (ok) {
      arena_.clear();
      freeSlots_.clear();
      slotCount_ = 0;
    }
  }
  if (fileOpen_) {
    file_.close();
    fileOpen_ = false;
    if (ok) ok = platform::removeFile(path_);
  }
  main_ = nullptr;
  return ok;
}

}  // namespace vanto::filedb
