#include "storage/compound_file_check.h"

#include <map>
#include <utility>
#include <vector>

#include "storage/compound_file_chain.h"
#include "storage/storage_result.h"

namespace vanto::storage::cfb {
namespace {

constexpr std::uint64_t kMiniSectorSize = 64;

// The chains of one allocation table, walked a run of consecutive sectors at a time. A sector is walked once:
// a chain that runs into sectors that a chain checked before takes the rest of its length from that one, so
// that checking every stream costs one pass over the table however many streams share (or pretend to share)
// sectors. The first chain found wanting ends the whole check, so every chain walked before is whole.
class Chains {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // unit: the sector size of the table. cut: the one sector that the end of the file cuts short (kNone when
  // the file ends on a sector boundary); the file ends at fileSize.
  Chains(const std::vector<std::uint32_t>& table, std::uint64_t unit, std::uint32_t cut = kNone,
         std::uint64_t fileSize = 0)
      : table_(table), unit_(unit), cut_(cut < table.size() ? cut : kNone), fileSize_(fileSize),
        passed_(table.size()) {}

  // True when the chain from start holds size bytes: it runs to its end mark without a cycle, inside the
  // table, with at least the sectors the size needs, and the bytes it needs lie inside the file.
  bool holds(std::uint32_t start, std::uint64_t size) {
    // Sizes near 2^64 (version 4 allows them) must not wrap around to a small count.
    const std::uint64_t need = size / unit_ + (size % unit_ != 0);
    std::uint64_t length = 0, cutIndex = kNoIndex;
    if (!walk(start, &length, &cutIndex) || length < need) return false;
    if (cutIndex == kNoIndex) return true;
    // Sectors of the chain before the cut one are whole; the cut one may be used only as the last sector
    // needed, and only as far as the file goes.
    if (cutIndex + 1 < need) return false;
    if (cutIndex + 1 > need) return true;
    const std::uint64_t usedBytes = size - cutIndex * unit_;
    return (static_cast<std::uint64_t>(cut_) + 1) * unit_ + usedBytes <= fileSize_;
  }

 private:
  static constexpr std::uint64_t kNoIndex = ~std::uint64_t(0);

  // A run of a chain checked before: the sectors after it to the end mark, and whether the cut sector is one
  // of them.
  struct Checked {
    std::uint32_t count = 0;
    std::uint64_t after = 0;
    bool cutAfter = false;
  };

  // The sectors from start to the end mark in *length, and where the cut sector is among them in *cutIndex
  // (kNoIndex when it is not); false when the chain leaves the table, meets a free or special sector before
  // its end mark, or runs into a cycle.
  bool walk(std::uint32_t start, std::uint64_t* length, std::uint64_t* cutIndex) {
    path_.clear();
    std::uint64_t fresh = 0, tail = 0;
    bool tailCut = false;
    for (std::uint32_t s = start; s != kEndOfChain;) {
      if (s >= table_.size()) return false;
      const std::size_t n = consecutiveRun(table_, s, table_.size() - s);
      const std::size_t passed = passed_.firstMarked(s, n);
      if (passed > s) {
        passed_.mark(s, passed - s);
        path_.push_back({fresh, s, static_cast<std::uint32_t>(passed - s)});
        fresh += passed - s;
      }
      if (passed == s + n) {
        s = table_[s + n - 1];
        continue;
      }
      // A sector passed before: by this chain (a cycle), or by one checked before, whose rest this one shares.
      auto checked = checkedRunHolding(static_cast<std::uint32_t>(passed));
      if (checked == index_.end()) return false;
      const std::uint64_t end = std::uint64_t(checked->first) + checked->second.count;
      tail = end - passed + checked->second.after;
      tailCut = (cut_ >= passed && cut_ < end) || checked->second.cutAfter;
      break;
    }
    *length = fresh + tail;
    *cutIndex = tailCut ? *length - cutTail_ : kNoIndex;
    for (const SectorRun& run : path_)
      if (cut_ >= run.first && cut_ - run.first < run.count) *cutIndex = run.at + (cut_ - run.first);
    if (*cutIndex != kNoIndex) cutTail_ = *length - *cutIndex;
    for (const SectorRun& run : path_) {
      const std::uint64_t after = *length - run.at - run.count;
      unindexed_.push_back({run.first, {run.count, after, *cutIndex != kNoIndex && *cutIndex >= run.at + run.count}});
    }
    return true;
  }

  // The checked run that holds sector s, or index_.end(). The runs are indexed only once a chain runs into
  // one, which a file whose streams keep to their own sectors never does.
  std::map<std::uint32_t, Checked>::const_iterator checkedRunHolding(std::uint32_t s) {
    for (const auto& run : unindexed_) index_.insert(run);
    unindexed_.clear();
    auto it = index_.upper_bound(s);
    if (it == index_.begin()) return index_.end();
    --it;
    return s - it->first < it->second.count ? it : index_.end();
  }

  const std::vector<std::uint32_t>& table_;
  const std::uint64_t unit_;
  const std::uint32_t cut_;
  const std::uint64_t fileSize_;
  SectorMarks passed_;                 // the sectors of the chains checked, and of the one being walked
  std::vector<SectorRun> path_;        // the runs of the chain being walked, from its start
  std::vector<std::pair<std::uint32_t, Checked>> unindexed_;  // checked runs (by first sector) not yet in index_
  std::map<std::uint32_t, Checked> index_;
  std::uint64_t cutTail_ = 0;  // the sectors from the cut sector to the end mark, once a chain through it is checked
};

// Tells a read error of the system from a file that is shorter than its tables say. The flag is shared: a
// failed open destroys the source with the reader, and a good one keeps it for the reads that follow.
class ReadFailureRecorder : public ByteSource {
 public:
  ReadFailureRecorder(std::unique_ptr<ByteSource> inner, std::shared_ptr<bool> failed)
      : inner_(std::move(inner)), failed_(std::move(failed)) {}
  bool readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const override {
    bool ok = inner_->readAt(offset, buffer, size, got);
    if (!ok) *failed_ = true;
    return ok;
  }
  std::uint64_t size() const override { return inner_->size(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::shared_ptr<bool> failed_;
};

}  // namespace

Result CompoundFile::checkChains() const {
  // The header takes the place of sector -1, so sector n starts at (n + 1) * sectorSize.
  const std::uint64_t fileSize = source_->size();
  std::uint32_t cut = Chains::kNone;
  if (fileSize > sectorSize_ && (fileSize - sectorSize_) % sectorSize_ != 0 &&
      (fileSize - sectorSize_) / sectorSize_ < fat_.size())
    cut = static_cast<std::uint32_t>((fileSize - sectorSize_) / sectorSize_);
  Chains regular(fat_, sectorSize_, cut, fileSize);
  Chains mini(miniFat_, kMiniSectorSize);
  const Entry& root = entries_[kRoot];
  if (root.size > 0 && !regular.holds(root.start, root.size)) return kFileCorrupt;
  std::vector<std::uint32_t> storages{kRoot};
  while (!storages.empty()) {
    std::uint32_t storage = storages.back();
    storages.pop_back();
    for (std::uint32_t child : children_[storage]) {
      const Entry& e = entries_[child];
      if (e.type == EntryType::Storage) {
        storages.push_back(child);
        continue;
      }
      // An empty stream owns no sectors, whatever its start field says.
      if (e.size == 0) continue;
      bool whole = e.size < miniCutoff_ ? mini.holds(e.start, e.size) : regular.holds(e.start, e.size);
      if (!whole) return kFileCorrupt;
    }
  }
  return kOk;
}

Result openCheckedCompoundFile(std::unique_ptr<ByteSource> source, std::shared_ptr<CompoundFile>* file) {
  if (file) file->reset();
  if (!source) return kFail;
  auto readFailed = std::make_shared<bool>(false);
  std::shared_ptr<CompoundFile> opened;
  Result r = CompoundFile::open(std::make_unique<ReadFailureRecorder>(std::move(source), readFailed), &opened);
  // The reader gives kFail for bytes it could not have; when the system reported no error, the file simply
  // ends before its tables do.
  if (r == kFail && !*readFailed) r = kFileCorrupt;
  if (failed(r)) return r;
  r = opened->checkChains();
  if (failed(r)) return r;
  if (file) *file = std::move(opened);
  return kOk;
}

Result openCheckedCompoundFile(const std::u16string& path, std::shared_ptr<CompoundFile>* file) {
  if (file) file->reset();
  auto source = std::make_unique<FileSource>();
  if (!source->open(path)) return kFail;
  return openCheckedCompoundFile(std::move(source), file);
}

}  // namespace vanto::storage::cfb
