#include "storage/compound_file_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/byte_order.h"

namespace vanto::storage::cfb {

using platform::loadLe16;
using platform::loadLe32;
using platform::loadLe64;

namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFAu;
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kEntrySize = 128;
constexpr std::uint32_t kMiniSectorShift = 6;
constexpr std::uint32_t kMiniSectorSize = 1u << kMiniSectorShift;

// Calls visit(sector) for every sector of the runs, in order.
template <class Visit>
bool forEachSector(const std::vector<SectorRun>& runs, Visit visit) {
  for (const SectorRun& run : runs)
    for (std::uint32_t k = 0; k < run.count; ++k)
      if (!visit(run.first + k)) return false;
  return true;
}

// The sectors of 1 << shift bytes that size bytes need, without forming size + sector - 1 (a size from a damaged
// directory entry may lie at the top of the range).
std::uint64_t sectorsFor(std::uint64_t size, std::uint32_t shift) {
  return (size >> shift) + ((size & ((std::uint64_t(1) << shift) - 1)) != 0 ? 1 : 0);
}

}  // namespace

ByteSource::~ByteSource() = default;

bool FileSource::open(const std::u16string& path) {
  if (!file_.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting)) return false;
  if (!file_.size(&size_)) {
    file_.close();
    return false;
  }
  // Without a view (an empty file, or one that cannot be mapped) the descriptor serves every read.
  view_.map(file_, size_, false);
  return true;
}

bool FileSource::readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const {
  if (!view_.data() || view_.reach() < size_) return file_.readAt(offset, buffer, size, got);
  // Only the length found at open is read, whatever the view reaches beyond it.
  *got = 0;
  if (offset >= size_) return true;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
  std::memcpy(buffer, view_.data() + offset, n);
  *got = n;
  return true;
}

bool MemorySource::readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const {
  *got = 0;
  if (offset >= size_) return true;
  std::size_t n = std::min<std::uint64_t>(size, size_ - offset);
  std::memcpy(buffer, data_ + offset, n);
  *got = n;
  return true;
}

bool hasSignature(const ByteSource& source) {
  unsigned char head[8];
  std::size_t got = 0;
  return source.readAt(0, head, sizeof head, &got) && got == sizeof head &&
         std::memcmp(head, kSignature, sizeof head) == 0;
}

char16_t upperCaseUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  return c;
}

std::u16string upperCased(std::u16string_view name) {
  std::u16string upper(name);
  for (char16_t& c : upper) c = upperCaseUnit(c);
  return upper;
}

bool namesEqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperCaseUnit(a[i]) != upperCaseUnit(b[i])) return false;
  return true;
}

Result CompoundFile::open(std::unique_ptr<ByteSource> source, std::shared_ptr<CompoundFile>* file) {
  file->reset();
  if (!source) return kFail;
  std::shared_ptr<CompoundFile> f(new CompoundFile());
  f->source_ = std::move(source);
  Result r = f->parse();
  if (failed(r)) return r;
  *file = std::move(f);
  return kOk;
}

bool CompoundFile::readBytes(std::uint64_t offset, void* buffer, std::size_t size) const {
  std::size_t got = 0;
  return source_->readAt(offset, buffer, size, &got) && got == size;
}

bool CompoundFile::follow(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t want,
                          std::vector<SectorRun>* out) const {
  out->clear();
  // A chain never holds more sectors than the table has entries; the marks of the sectors passed catch cycles.
  // They are made with the second run: one run never repeats a sector.
  std::optional<SectorMarks> passed;
  std::uint64_t taken = 0;
  std::uint32_t s = start;
  while (want == 0 || taken < want) {
    if (s == kEndOfChain) return want == 0;
    if (s >= table.size()) return false;
    std::size_t limit = table.size() - s;
    if (want != 0 && want - taken < limit) limit = static_cast<std::size_t>(want - taken);
    const std::size_t n = consecutiveRun(table, s, limit);
    if (!out->empty()) {
      if (!passed) {
        passed.emplace(table.size());
        passed->mark(out->front().first, out->front().count);
      }
      if (passed->firstMarked(s, n) != s + n) return false;
      passed->mark(s, n);
    }
    out->push_back({taken, s, static_cast<std::uint32_t>(n)});
    taken += n;
    s = table[s + n - 1];
  }
  return true;
}

// The header fields that the later steps of parse() need; the sector geometry goes straight to members.
struct CompoundFile::Header {
  std::uint32_t fatSectors = 0;
  std::uint32_t firstDirectory = 0;
  std::uint32_t firstMiniFat = 0;
  std::uint32_t miniFatSectors = 0;
  std::uint32_t firstDifat = 0;
  std::uint32_t difatSectors = 0;
  std::uint32_t headerDifat[kHeaderDifatEntries] = {};
};

Result CompoundFile::parse() {
  Header header;
  Result r = readHeader(&header);
  if (failed(r)) return r;
  r = readFat(header);
  if (failed(r)) return r;
  r = readDirectory(header.firstDirectory);
  if (failed(r)) return r;
  r = readMiniFat(header);
  if (failed(r)) return r;
  return buildTree() ? kOk : kFileCorrupt;
}

bool CompoundFile::readSector(std::uint32_t sector, unsigned char* buffer) const {
  // The header takes the place of sector -1; sector n starts at (n + 1) * sectorSize.
  return readBytes((static_cast<std::uint64_t>(sector) + 1) << sectorShift_, buffer, sectorSize_);
}

Result CompoundFile::readHeader(Header* header) {
  const std::uint64_t fileSize = source_->size();
  if (fileSize < kHeaderSize) return kFileCorrupt;
  unsigned char h[kHeaderSize];
  if (!readBytes(0, h, sizeof h)) return kFail;
  if (std::memcmp(h, kSignature, sizeof kSignature) != 0) return kFileCorrupt;
  const std::uint16_t major = loadLe16(h + 0x1A);
  if (loadLe16(h + 0x1C) != 0xFFFE) return kFileCorrupt;
  sectorShift_ = loadLe16(h + 0x1E);
  if (!((major == 3 && sectorShift_ == 9) || (major == 4 && sectorShift_ == 12))) return kFileCorrupt;
  if (loadLe16(h + 0x20) != 6) return kFileCorrupt;
  version_ = major;
  sectorSize_ = 1u << sectorShift_;
  miniCutoff_ = loadLe32(h + 0x38);
  if (miniCutoff_ != 4096) return kFileCorrupt;
  sectorCount_ = fileSize <= sectorSize_ ? 0 : (fileSize - sectorSize_ + sectorSize_ - 1) / sectorSize_;
  if (sectorCount_ > kMaxRegularSector) sectorCount_ = kMaxRegularSector;

  header->fatSectors = loadLe32(h + 0x2C);
  header->firstDirectory = loadLe32(h + 0x30);
  header->firstMiniFat = loadLe32(h + 0x3C);
  header->miniFatSectors = loadLe32(h + 0x40);
  header->firstDifat = loadLe32(h + 0x44);
  header->difatSectors = loadLe32(h + 0x48);
  if (header->fatSectors > sectorCount_ || header->difatSectors > sectorCount_ ||
      header->miniFatSectors > sectorCount_)
    return kFileCorrupt;
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) header->headerDifat[i] = loadLe32(h + 0x4C + 4 * i);
  return kOk;
}

Result CompoundFile::readFat(const Header& header) {
  // The FAT's own sectors: 109 from the header, the rest from the DIFAT chain.
  const std::uint32_t fatSectors = header.fatSectors;
  std::vector<std::uint32_t> fatList;
  fatList.reserve(fatSectors);
  for (std::size_t i = 0; i < kHeaderDifatEntries && fatList.size() < fatSectors; ++i)
    fatList.push_back(header.headerDifat[i]);
  const std::size_t perDifat = sectorSize_ / 4 - 1;
  std::vector<unsigned char> sector(sectorSize_);
  std::uint32_t difat = header.firstDifat;
  for (std::uint32_t n = 0; fatList.size() < fatSectors; ++n) {
    if (n >= header.difatSectors || difat >= sectorCount_) return kFileCorrupt;
    if (!readSector(difat, sector.data())) return kFail;
    for (std::size_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i)
      fatList.push_back(loadLe32(sector.data() + 4 * i));
    difat = loadLe32(sector.data() + 4 * perDifat);
  }
  // Entries past the last sector of the file can never be used by a valid chain: keep only those that can.
  const std::size_t perSector = sectorSize_ / 4;
  fat_.resize(std::min<std::uint64_t>(static_cast<std::uint64_t>(fatSectors) * perSector, sectorCount_));
  std::size_t filled = 0;
  for (std::uint32_t s : fatList) {
    if (s >= sectorCount_) return kFileCorrupt;
    if (filled >= fat_.size()) break;
    if (!readSector(s, sector.data())) return kFail;
    const std::size_t n = std::min(perSector, fat_.size() - filled);
    std::uint32_t* to = fat_.data() + filled;
    for (std::size_t i = 0; i < n; ++i) to[i] = loadLe32(sector.data() + 4 * i);
    filled += n;
  }
  return kOk;
}

Result CompoundFile::readDirectory(std::uint32_t firstDirectory) {
  std::vector<SectorRun> chain;
  if (!follow(fat_, firstDirectory, 0, &chain) || chain.empty()) return kFileCorrupt;
  const std::size_t perEntrySector = sectorSize_ / kEntrySize;
  std::vector<unsigned char> sector(sectorSize_);
  entries_.reserve((chain.back().at + chain.back().count) * perEntrySector);
  bool readable = forEachSector(chain, [&](std::uint32_t s) {
    if (!readSector(s, sector.data())) return false;
    for (std::size_t i = 0; i < perEntrySector; ++i) entries_.push_back(decodeEntry(sector.data() + i * kEntrySize));
    return true;
  });
  if (!readable) return kFail;
  return entries_[kRoot].type == EntryType::Root ? kOk : kFileCorrupt;
}

Entry CompoundFile::decodeEntry(const unsigned char* e) const {
  Entry entry;
  std::uint16_t nameBytes = loadLe16(e + 0x40);
  std::size_t units = nameBytes >= 2 && nameBytes <= 64 ? nameBytes / 2 - 1 : 0;
  for (std::size_t u = 0; u < units; ++u) {
    char16_t c = loadLe16(e + 2 * u);
    if (c == 0) break;
    entry.name.push_back(c);
  }
  std::uint8_t type = e[0x42];
  entry.type = (type == 1 || type == 2 || type == 5) ? static_cast<EntryType>(type) : EntryType::Unused;
  entry.left = loadLe32(e + 0x44);
  entry.right = loadLe32(e + 0x48);
  entry.child = loadLe32(e + 0x4C);
  entry.created = loadLe64(e + 0x64);
  entry.modified = loadLe64(e + 0x6C);
  entry.start = loadLe32(e + 0x74);
  entry.size = loadLe64(e + 0x78);
  // Version 3 files may hold anything in the upper half of the size.
  if (version_ == 3) entry.size &= 0xFFFFFFFFu;
  // Streams carry no times in this format; some writers store them anyway, and the system's structured
  // storage reports zero whatever is there, so the reader does too.
  if (entry.type == EntryType::Stream) entry.created = entry.modified = 0;
  return entry;
}

Result CompoundFile::readMiniFat(const Header& header) {
  // Mini FAT and mini stream; a file without small streams has neither.
  if (header.firstMiniFat != kEndOfChain && header.miniFatSectors != 0) {
    std::vector<SectorRun> chain;
    if (!follow(fat_, header.firstMiniFat, 0, &chain)) return kFileCorrupt;
    const std::size_t perSector = sectorSize_ / 4;
    std::vector<unsigned char> sector(sectorSize_);
    if (!chain.empty()) miniFat_.reserve((chain.back().at + chain.back().count) * perSector);
    bool readable = forEachSector(chain, [&](std::uint32_t s) {
      if (!readSector(s, sector.data())) return false;
      for (std::size_t i = 0; i < perSector; ++i) miniFat_.push_back(loadLe32(sector.data() + 4 * i));
      return true;
    });
    if (!readable) return kFail;
  }
  const Entry& root = entries_[kRoot];
  miniStreamSize_ = root.size;
  if (miniStreamSize_ > 0) {
    std::uint64_t need = sectorsFor(miniStreamSize_, sectorShift_);
    if (need > sectorCount_) return kFileCorrupt;
    if (!follow(fat_, root.start, static_cast<std::size_t>(need), &miniStream_)) return kFileCorrupt;
  }
  // Mini FAT entries beyond the mini stream address nothing.
  std::uint64_t miniSectors = miniStreamSize_ / kMiniSectorSize;
  if (miniFat_.size() > miniSectors) miniFat_.resize(static_cast<std::size_t>(miniSectors));
  return kOk;
}

bool CompoundFile::isStorage(std::uint32_t index) const {
  return index < entries_.size() &&
         (entries_[index].type == EntryType::Storage || entries_[index].type == EntryType::Root);
}

bool CompoundFile::buildTree() {
  // Each entry may be reached once in the whole file: a second visit is a cycle or a shared subtree.
  std::vector<bool> reached(entries_.size(), false);
  children_.assign(entries_.size(), {});
  reached[kRoot] = true;
  std::vector<std::uint32_t> storages{kRoot};
  std::vector<std::uint32_t> stack;
  while (!storages.empty()) {
    std::uint32_t storage = storages.back();
    storages.pop_back();
    std::vector<std::uint32_t>& list = children_[storage];
    // In-order walk of the storage's red-black tree: left subtree, node, right subtree.
    std::uint32_t node = entries_[storage].child;
    stack.clear();
    while (node != kNoStream || !stack.empty()) {
      while (node != kNoStream) {
        if (node >= entries_.size() || reached[node] || entries_[node].type == EntryType::Unused ||
            entries_[node].type == EntryType::Root)
          return false;
        reached[node] = true;
        stack.push_back(node);
        node = entries_[node].left;
      }
      node = stack.back();
      stack.pop_back();
      list.push_back(node);
      node = entries_[node].right;
    }
    keepOneOfEachName(list);
    for (std::uint32_t child : list)
      if (entries_[child].type == EntryType::Storage) storages.push_back(child);
  }
  return true;
}

void CompoundFile::keepOneOfEachName(std::vector<std::uint32_t>& list) const {
  if (list.size() < 2) return;
  // Names that differ only in case are one name to the format. The system's structured storage lists the
  // first of them in the tree's order and opens that one under every spelling; so does the reader.
  auto nameOf = [&](std::uint32_t i) -> const std::u16string& { return entries_[list[i]].name; };
  auto foldedLess = [&](std::uint32_t a, std::uint32_t b) {
    const std::u16string &x = nameOf(a), &y = nameOf(b);
    std::size_t n = std::min(x.size(), y.size());
    for (std::size_t k = 0; k < n; ++k) {
      char16_t p = upperCaseUnit(x[k]), q = upperCaseUnit(y[k]);
      if (p != q) return p < q;
    }
    return x.size() < y.size();
  };
  std::vector<std::uint32_t> order(list.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (foldedLess(a, b)) return true;
    if (foldedLess(b, a)) return false;
    return a < b;
  });
  std::vector<bool> drop(list.size(), false);
  bool any = false;
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (!foldedLess(order[i - 1], order[i])) {
      drop[order[i]] = true;
      any = true;
    }
  }
  if (!any) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!drop[i]) list[kept++] = list[i];
  list.resize(kept);
}

bool CompoundFile::findChild(std::uint32_t storage, std::u16string_view name, std::uint32_t* index) const {
  if (!isStorage(storage)) return false;
  const std::vector<std::uint32_t>& children = children_[storage];
  if (children.size() <= kChildrenScanned) {
    for (std::uint32_t c : children) {
      if (namesEqualIgnoringCase(entries_[c].name, name)) {
        *index = c;
        return true;
      }
    }
    return false;
  }
  // A storage of many children gets an index of their upper-cased names on its first look-up; the first child
  // of a name, in tree order, is the one found, as by a scan.
  auto& byName = childIndex_[storage];
  if (byName.empty())
    for (std::uint32_t c : children) byName.emplace(upperCased(entries_[c].name), c);
  auto it = byName.find(upperCased(name));
  if (it == byName.end()) return false;
  *index = it->second;
  return true;
}

Result CompoundFile::streamChain(std::uint32_t index, StreamChain* chain) const {
  chain->runs.clear();
  if (index >= entries_.size() || entries_[index].type != EntryType::Stream) return kFileNotFound;
  const Entry& e = entries_[index];
  chain->size = e.size;
  chain->mini = e.size < miniCutoff_;
  if (e.size == 0) return kOk;
  if (chain->mini) {
    std::uint64_t need = sectorsFor(e.size, kMiniSectorShift);
    if (need > miniFat_.size()) return kFileCorrupt;
    return follow(miniFat_, e.start, static_cast<std::size_t>(need), &chain->runs) ? kOk : kFileCorrupt;
  }
  std::uint64_t need = sectorsFor(e.size, sectorShift_);
  if (need > fat_.size()) return kFileCorrupt;
  return follow(fat_, e.start, static_cast<std::size_t>(need), &chain->runs) ? kOk : kFileCorrupt;
}

bool CompoundFile::read(const StreamChain& chain, std::uint64_t position, void* buffer, std::size_t size,
                        std::size_t* got) const {
  *got = 0;
  if (position >= chain.size) return true;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, chain.size - position));
  return chain.mini ? readRuns(chain.runs, kMiniSectorShift, true, position, static_cast<unsigned char*>(buffer), n, got)
                    : readRuns(chain.runs, sectorShift_, false, position, static_cast<unsigned char*>(buffer), n, got);
}

bool CompoundFile::readRuns(const std::vector<SectorRun>& runs, std::uint32_t shift, bool mini,
                            std::uint64_t position, unsigned char* out, std::size_t size, std::size_t* got) const {
  *got = 0;
  // The run that holds position, then the ones after it: each is read in one piece.
  auto run = std::upper_bound(runs.begin(), runs.end(), position >> shift,
                              [](std::uint64_t index, const SectorRun& r) { return index < r.at; });
  if (run == runs.begin()) return false;
  --run;
  while (*got < size) {
    if (run == runs.end()) return false;
    const std::uint64_t runStart = run->at << shift;
    const std::uint64_t runEnd = (run->at + run->count) << shift;
    if (position >= runEnd) {
      ++run;
      continue;
    }
    const std::uint64_t at = (static_cast<std::uint64_t>(run->first) << shift) + (position - runStart);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - *got, runEnd - position));
    std::size_t read = 0;
    // A mini sector lies in the mini stream, itself a chain of regular sectors; regular sector s starts at
    // (s + 1) * sectorSize, after the header.
    const bool ok = mini ? readRuns(miniStream_, sectorShift_, false, at, out, n, &read)
                         : source_->readAt(at + sectorSize_, out, n, &read);
    *got += read;
    if (!ok || read != n) return false;
    out += n;
    position += n;
  }
  return true;
}

}  // namespace vanto::storage::cfb
