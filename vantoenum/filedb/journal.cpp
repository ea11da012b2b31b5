#include "filedb/journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/filesystem.h"

namespace vanto::filedb {
namespace {

using platform::loadLe32;
using platform::loadLe64;
using platform::storeLe32;
using platform::storeLe64;

constexpr std::uint8_t kMagic[8] = {'V', 'J', 'O', 'U', 'R', 'N', 'A', 'L'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kKindFlushes = 1;
constexpr std::uint32_t kKindCommit = 2;
constexpr std::uint32_t kEntryHead = 16;
constexpr std::uint32_t kEntryTail = 8;
constexpr std::uint64_t kP = Journal::kPageSize;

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
  std::uint32_t kind = 0;
  std::uint64_t nonce = 0;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::uint32_t count = 0;
  std::uint64_t post = 0;
};

void encodeHeader(std::uint8_t* h, const Header& v) {
  std::memset(h, 0, Journal::kHeaderSize);
  std::memcpy(h, kMagic, 8);
  storeLe32(h + 8, kVersion);
  storeLe32(h + 12, v.kind);
  storeLe64(h + 16, v.nonce);
  storeLe64(h + 24, v.before);
  storeLe64(h + 32, v.after);
  storeLe32(h + 40, Journal::kPageSize);
  storeLe32(h + 44, v.count);
  storeLe64(h + 48, v.post);
  storeLe64(h + 56, checksum(h, 56, 0));
}

bool decodeHeader(const std::uint8_t* h, Header* v) {
  if (std::memcmp(h, kMagic, 8) != 0 || loadLe32(h + 8) != kVersion || loadLe32(h + 40) != Journal::kPageSize ||
      loadLe64(h + 56) != checksum(h, 56, 0))
    return false;
  v->kind = loadLe32(h + 12);
  v->nonce = loadLe64(h + 16);
  v->before = loadLe64(h + 24);
  v->after = loadLe64(h + 32);
  v->count = loadLe32(h + 44);
  v->post = loadLe64(h + 48);
  return v->kind == kKindFlushes || v->kind == kKindCommit;
}

// Differs between transactions of one journal file, also across processes: entries of an earlier transaction
// that the file still holds beyond the current ones fail their checksums.
std::uint64_t newNonce() {
  static std::uint64_t counter = 0;
  const std::uint64_t t1 = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t t2 = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::uint8_t seed[32];
  storeLe64(seed, t1);
  storeLe64(seed + 8, t2);
  storeLe64(seed + 16, ++counter);
  storeLe64(seed + 24, reinterpret_cast<std::uintptr_t>(&counter));
  return checksum(seed, sizeof seed, t2) | 1;
}

// One entry read from a journal file.
struct Entry {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads the entry at *at; false when it is short, out of range or fails its checksum (the end of the valid ones).
bool readEntry(const platform::File& j, std::uint64_t* at, const Header& h, Entry* e) {
  std::uint8_t head[kEntryHead];
  std::size_t got = 0;
  if (!j.readAt(*at, head, sizeof head, &got) || got != sizeof head) return false;
  e->offset = loadLe64(head);
  e->length = loadLe32(head + 8);
  if (e->length > kP || e->offset % kP != 0 || loadLe32(head + 12) != 0) return false;
  if (e->length != 0 && (e->offset >= h.before || e->length != std::min<std::uint64_t>(kP, h.before - e->offset)))
    return false;
  if (e->length == 0 && (h.kind != kKindCommit || e->offset < h.before || e->offset >= h.after)) return false;
  e->bytes.resize(kEntryHead + e->length + kEntryTail);
  std::memcpy(e->bytes.data(), head, kEntryHead);
  const std::size_t rest = e->length + kEntryTail;
  if (!j.readAt(*at + kEntryHead, e->bytes.data() + kEntryHead, rest, &got) || got != rest) return false;
  if (loadLe64(e->bytes.data() + kEntryHead + e->length) != checksum(e->bytes.data(), kEntryHead + e->length, h.nonce))
    return false;
  *at += kEntryHead + rest;
  return true;
}

// The checksum of a commit's pages as they are in the file now (or were held): each page's bytes up to the size
// after, chained in the order of the entries.
std::uint64_t chainPage(std::uint64_t h, std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t after) {
  const std::size_t n = offset < after ? static_cast<std::size_t>(std::min<std::uint64_t>(kP, after - offset)) : 0;
  return checksum(bytes, n, h ^ offset);
}

bool spoil(const platform::File& j, bool durably) {
  static const std::uint8_t kZero[Journal::kHeaderSize] = {};
  return j.writeAt(0, kZero, sizeof kZero) && (!durably || j.sync());
}

}  // namespace

std::u16string Journal::pathFor(const std::u16string& mainPath) { return mainPath + u"-journal"; }

bool Journal::waitsForRecovery(const std::u16string& mainPath) {
  platform::File j;
  if (!j.open(pathFor(mainPath), platform::FileAccess::Read, platform::FileCreation::OpenExisting)) return false;
  std::uint8_t h[kHeaderSize];
  std::size_t got = 0;
  Header header;
  return j.readAt(0, h, sizeof h, &got) && got == sizeof h && decodeHeader(h, &header);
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
    // Spoilt or torn: it describes no change that the file still needs undone.
    j.close();
    return platform::removeFile(journalPath);
  }
  std::vector<Entry> entries;
  std::uint64_t at = kHeaderSize;
  for (;;) {
    if (h.kind == kKindCommit && entries.size() == h.count) break;
    Entry e;
    if (!readEntry(j, &at, h, &e)) break;
    entries.push_back(std::move(e));
  }
  bool undo = true;
  if (h.kind == kKindCommit) {
    if (entries.size() != h.count) {
      // Torn: the journal of a commit is on disk before the commit touches the file, so the file is untouched.
      undo = false;
    } else {
      // Complete in the file already? Then the commit returned, or was about to: it stays.
      std::uint64_t size = 0;
      if (!main.size(&size)) return false;
      if (size == h.after) {
        std::vector<std::uint8_t> page(kP);
        std::uint64_t post = h.after;
        bool read = true;
        for (const Entry& e : entries) {
          const std::size_t n =
              e.offset < h.after ? static_cast<std::size_t>(std::min<std::uint64_t>(kP, h.after - e.offset)) : 0;
          if (!main.readAt(e.offset, page.data(), n, &got) || got != n) {
            read = false;
            break;
          }
          post = chainPage(post, e.offset, page.data(), h.after);
        }
        if (read && post == h.post) undo = false;
      }
    }
  }
  if (undo) {
    for (const Entry& e : entries)
      if (e.length != 0 && !main.writeAt(e.offset, e.bytes.data() + kEntryHead, e.length)) return false;
    std::uint64_t size = 0;
    if (!main.size(&size) || (size != h.before && !main.resize(h.before)) || !main.sync()) return false;
    result->applied = true;
    result->emptied = h.before == 0;
  }
  if (!spoil(j, true)) return false;
  j.close();
  return platform::removeFile(journalPath);
}

Journal::~Journal() {
  if (fileOpen_) file_.close();
}

void Journal::attach(const platform::File& main, const std::u16string& journalPath, Mode mode) {
  if (fileOpen_) file_.close();
  fileOpen_ = false;
  main_ = &main;
  path_ = journalPath;
  intact_ = true;
  mode_ = mode;
  active_ = false;
  holding_ = false;
  spoiltUnsynced_ = false;
}

bool Journal::ensureFile() {
  if (!fileOpen_)
    fileOpen_ = file_.open(path_, platform::FileAccess::ReadWrite, platform::FileCreation::OpenAlways,
                           platform::FileSharing::DenyWrite);
  return fileOpen_;
}

bool Journal::begin(std::uint64_t fileSize, std::uint32_t kind) {
  nonce_ = newNonce();
  // A new file's header already names the size it is about to reach; what there is to keep is what is on disk.
  std::uint64_t actual = 0;
  if (!main_->size(&actual)) return false;
  sizeBefore_ = std::min(fileSize, actual);
  appendAt_ = kHeaderSize;
  if (kind == kKindFlushes) {
    std::uint8_t h[kHeaderSize];
    Header v;
    v.kind = kind;
    v.nonce = nonce_;
    v.before = sizeBefore_;
    encodeHeader(h, v);
    if (!ensureFile() || !file_.writeAt(0, h, sizeof h)) return false;
    saved_.assign(static_cast<std::size_t>((sizeBefore_ / kP) / 64 + 1), 0);
    savedWords_.clear();
  }
  active_ = true;
  return true;
}

bool Journal::spoilHeader(bool durably) { return !fileOpen_ || spoil(file_, durably); }

bool Journal::protect(std::uint64_t offset, std::uint64_t count, std::uint64_t fileSize, const std::uint8_t* view,
                      std::uint64_t viewReach) {
  if (!active_ && !begin(fileSize, kKindFlushes)) return false;
  const std::uint64_t end = std::min(offset + count, sizeBefore_);
  if (offset >= end) return true;
  image_.clear();
  std::vector<std::uint64_t> pages;
  for (std::uint64_t page = offset / kP; page * kP < end; ++page) {
    const std::size_t word = static_cast<std::size_t>(page / 64);
    const std::uint64_t bit = std::uint64_t(1) << (page % 64);
    if (saved_[word] & bit) continue;
    const std::uint64_t at = page * kP;
    const std::size_t n = static_cast<std::size_t>(std::min(kP, sizeBefore_ - at));
    const std::size_t base = image_.size();
    image_.resize(base + kEntryHead + n + kEntryTail);
    std::uint8_t* e = image_.data() + base;
    storeLe64(e, at);
    storeLe32(e + 8, static_cast<std::uint32_t>(n));
    storeLe32(e + 12, 0);
    if (view && at + n <= viewReach) {
      std::memcpy(e + kEntryHead, view + at, n);
    } else {
      std::size_t got = 0;
      if (!main_->readAt(at, e + kEntryHead, n, &got) || got != n) return false;
    }
    storeLe64(e + kEntryHead + n, checksum(e, kEntryHead + n, nonce_));
    pages.push_back(page);
  }
  if (image_.empty()) return true;
  // The old bytes reach the journal before the file's page is overwritten: a process that dies between the two
  // leaves an entry that restores what was there anyway.
  if (!file_.writeAt(appendAt_, image_.data(), image_.size())) return false;
  appendAt_ += image_.size();
  for (std::uint64_t page : pages) {
    const std::size_t word = static_cast<std::size_t>(page / 64);
    if (saved_[word] == 0) savedWords_.push_back(word);
    saved_[word] |= std::uint64_t(1) << (page % 64);
  }
  return true;
}

bool Journal::beforeGrowth(std::uint64_t fileSize) {
  if (active_) return true;
  return begin(fileSize, mode_ == Mode::Flushes ? kKindFlushes : kKindCommit);
}

bool Journal::endFlush() {
  if (!active_) return true;
  active_ = false;
  for (std::size_t w : savedWords_) saved_[w] = 0;
  savedWords_.clear();
  return spoilHeader(false);
}

std::uint32_t Journal::slotOf(std::uint64_t page, std::uint64_t fileSize, bool* ok) {
  const auto found = slots_.find(page);
  if (found != slots_.end()) return found->second;
  const std::uint32_t slot = static_cast<std::uint32_t>(slotPage_.size());
  const std::uint64_t at = page * kP;
  after_.resize((std::size_t(slot) + 1) * kP);
  before_.resize((std::size_t(slot) + 1) * kP);
  std::uint8_t* bytes = after_.data() + std::size_t(slot) * kP;
  std::memset(bytes, 0, kP);
  // A page that lies wholly beyond the size before the transaction was made by its growth: zeros so far.
  if (at < sizeBefore_ && at < fileSize) {
    std::size_t got = 0;
    if (!main_->readAt(at, bytes, static_cast<std::size_t>(std::min(kP, fileSize - at)), &got)) {
      *ok = false;
      return 0;
    }
  }
  std::memcpy(before_.data() + std::size_t(slot) * kP, bytes, kP);
  slots_.emplace(page, slot);
  slotPage_.push_back(page);
  return slot;
}

bool Journal::hold(std::uint64_t offset, const void* bytes, std::size_t count, std::uint64_t fileSize) {
  if (!active_ && !begin(fileSize, kKindCommit)) return false;
  holding_ = true;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  while (count != 0) {
    const std::uint64_t page = offset / kP;
    const std::size_t within = static_cast<std::size_t>(offset % kP);
    const std::size_t n = std::min<std::size_t>(count, kP - within);
    bool ok = true;
    const std::uint32_t slot = slotOf(page, fileSize, &ok);
    if (!ok) return false;
    std::memcpy(after_.data() + std::size_t(slot) * kP + within, in, n);
    in += n;
    offset += n;
    count -= n;
  }
  return true;
}

bool Journal::read(std::uint64_t offset, void* buffer, std::size_t count) const {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count != 0) {
    const std::size_t within = static_cast<std::size_t>(offset % kP);
    const auto found = slots_.find(offset / kP);
    if (found != slots_.end()) {
      const std::size_t n = std::min<std::size_t>(count, kP - within);
      std::memcpy(out, after_.data() + std::size_t(found->second) * kP + within, n);
      out += n;
      offset += n;
      count -= n;
      continue;
    }
    // A run of pages that nothing holds: one read from the file.
    std::size_t run = std::min<std::size_t>(count, kP - within);
    while (run < count && slots_.find((offset + run) / kP) == slots_.end())
      run += std::min<std::size_t>(count - run, kP);
    std::size_t got = 0;
    if (!main_->readAt(offset, out, run, &got) || got != run) return false;
    out += run;
    offset += run;
    count -= run;
  }
  return true;
}

bool Journal::writeBack(std::uint64_t finalSize) {
  // Runs of adjacent pages go out in one write each.
  std::vector<std::uint8_t>& run = image_;
  std::size_t i = 0;
  while (i < slotPage_.size()) {
    const std::uint64_t start = slotPage_[i] * kP;
    run.clear();
    std::size_t k = i;
    while (k < slotPage_.size() && slotPage_[k] * kP == start + run.size() && run.size() < (1u << 20)) {
      const std::uint64_t at = slotPage_[k] * kP;
      const std::size_t n = at < finalSize ? static_cast<std::size_t>(std::min(kP, finalSize - at)) : 0;
      const std::uint8_t* bytes = after_.data() + std::size_t(slots_.at(slotPage_[k])) * kP;
      run.insert(run.end(), bytes, bytes + n);
      ++k;
      if (n < kP) break;
    }
    if (!run.empty() && !main_->writeAt(start, run.data(), run.size())) return false;
    i = k;
  }
  std::uint64_t size = 0;
  if (!main_->size(&size)) return false;
  if (size != finalSize && !main_->resize(finalSize)) return false;
  return main_->sync();
}

void Journal::putBack() {
  bool ok = true;
  for (std::uint64_t page : slotPage_) {
    const std::uint64_t at = page * kP;
    if (at >= sizeBefore_) continue;
    const std::size_t n = static_cast<std::size_t>(std::min(kP, sizeBefore_ - at));
    ok = ok && main_->writeAt(at, before_.data() + std::size_t(slots_.at(page)) * kP, n);
  }
  std::uint64_t size = 0;
  ok = ok && main_->size(&size) && (size == sizeBefore_ || main_->resize(sizeBefore_)) && main_->sync();
  // Only once the file is as before may the journal stop saying how to make it so.
  if (ok) ok = spoilHeader(true);
  intact_ = ok;
}

void Journal::clearHeld() {
  slots_.clear();
  slotPage_.clear();
  after_.clear();
  before_.clear();
  holding_ = false;
  active_ = false;
}

bool Journal::commit(std::uint64_t finalSize) {
  intact_ = true;
  if (!active_) return true;
  std::sort(slotPage_.begin(), slotPage_.end());
  Header h;
  h.kind = kKindCommit;
  h.nonce = nonce_;
  h.before = sizeBefore_;
  h.after = finalSize;
  h.count = static_cast<std::uint32_t>(slotPage_.size());
  h.post = finalSize;
  image_.assign(kHeaderSize, 0);
  for (std::uint64_t page : slotPage_) {
    const std::uint64_t at = page * kP;
    const std::uint8_t* after = after_.data() + std::size_t(slots_.at(page)) * kP;
    h.post = chainPage(h.post, at, after, finalSize);
    const std::size_t n = at < sizeBefore_ ? static_cast<std::size_t>(std::min(kP, sizeBefore_ - at)) : 0;
    const std::size_t base = image_.size();
    image_.resize(base + kEntryHead + n + kEntryTail);
    std::uint8_t* e = image_.data() + base;
    storeLe64(e, at);
    storeLe32(e + 8, static_cast<std::uint32_t>(n));
    storeLe32(e + 12, 0);
    std::memcpy(e + kEntryHead, before_.data() + std::size_t(slots_.at(page)) * kP, n);
    storeLe64(e + kEntryHead + n, checksum(e, kEntryHead + n, nonce_));
  }
  encodeHeader(image_.data(), h);
  // Sync 1: the way back is on disk before the file's pages change.
  if (!ensureFile() || !file_.writeAt(0, image_.data(), image_.size()) || !file_.sync()) {
    abandon();
    return false;
  }
  spoiltUnsynced_ = false;  // the journal on disk is this commit's now
  // Sync 2: the pages and the size after.
  if (!writeBack(finalSize)) {
    putBack();
    clearHeld();
    return false;
  }
  // Done. No sync: a journal still found valid after a power loss matches the file and is dropped by the recovery.
  spoilHeader(false);
  spoiltUnsynced_ = true;
  clearHeld();
  return true;
}

void Journal::abandon() {
  if (!active_) return;
  clearHeld();
  // Growth beyond the size before is cut back; should that fail, the bytes beyond lie outside the file's header.
  std::uint64_t size = 0;
  if (main_->size(&size) && size > sizeBefore_) main_->resize(sizeBefore_);
}

bool Journal::detach() {
  if (!intact_) {
    // The file could not be put back after a failed commit: the journal on disk says how, for the next opener.
    if (fileOpen_) file_.close();
    fileOpen_ = false;
    main_ = nullptr;
    return false;
  }
  bool ok = true;
  if (mode_ == Mode::Flushes) {
    ok = endFlush();
  } else {
    abandon();
    if (spoiltUnsynced_) ok = spoilHeader(true);
  }
  spoiltUnsynced_ = false;
  if (fileOpen_) {
    file_.close();
    fileOpen_ = false;
    // A journal that could not be spoilt still describes the way back: it stays for the next opener.
    if (ok) ok = platform::removeFile(path_);
  }
  main_ = nullptr;
  return ok;
}

}  // namespace vanto::filedb
