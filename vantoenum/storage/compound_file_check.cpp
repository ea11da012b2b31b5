#include "storage/compound_file_check.h"

#include <vector>

#include "storage/storage_result.h"

namespace vanto::storage::cfb {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint64_t kMiniSectorSize = 64;

// The chains of one allocation table, each sector's length computed once, so that checking every stream costs
// one pass over the table however many streams share (or pretend to share) sectors.
class Chains {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // unit: the sector size of the table. cut: the one sector that the end of the file cuts short (kNone when
  // the file ends on a sector boundary); the file ends at fileSize.
  Chains(const std::vector<std::uint32_t>& table, std::uint64_t unit, std::uint32_t cut = kNone,
         std::uint64_t fileSize = 0)
      : table_(table), unit_(unit), cut_(cut < table.size() ? cut : kNone), fileSize_(fileSize),
        length_(table.size(), 0), hasCut_(table.size(), false), state_(table.size(), kUnknown) {}

  // True when the chain from start holds size bytes: it runs to its end mark without a cycle, inside the
  // table, with at least the sectors the size needs, and the bytes it needs lie inside the file.
  bool holds(std::uint32_t start, std::uint64_t size) {
    // Sizes near 2^64 (version 4 allows them) must not wrap around to a small count.
    const std::uint64_t need = size / unit_ + (size % unit_ != 0);
    const std::uint64_t length = from(start);
    if (length == 0 || length < need) return false;
    if (!hasCut_[start]) return true;
    // Sectors of the chain before the cut one are whole; the cut one may be used only as the last sector
    // needed, and only as far as the file goes.
    const std::uint64_t index = length - length_[cut_];
    if (index + 1 < need) return false;
    if (index + 1 > need) return true;
    const std::uint64_t usedBytes = size - index * unit_;
    return (static_cast<std::uint64_t>(cut_) + 1) * unit_ + usedBytes <= fileSize_;
  }

 private:
  enum State : unsigned char { kUnknown, kOnPath, kDone };

  // Sectors from start to the end mark; 0 when the chain leaves the table, meets a free or special sector
  // before its end mark, or runs into a cycle.
  std::uint64_t from(std::uint32_t start) {
    if (start >= table_.size()) return 0;
    path_.clear();
    std::uint32_t s = start;
    std::uint64_t tail = 0;
    bool broken = false, cut = false;
    for (;;) {
      if (s == kEndOfChain) break;
      if (s >= table_.size() || state_[s] == kOnPath) {
        broken = true;
        break;
      }
      if (state_[s] == kDone) {
        tail = length_[s];
        broken = tail == 0;
        cut = hasCut_[s];
        break;
      }
      state_[s] = kOnPath;
      path_.push_back(s);
      s = table_[s];
    }
    for (std::size_t i = path_.size(); i-- > 0;) {
      std::uint32_t at = path_[i];
      state_[at] = kDone;
      length_[at] = broken ? 0 : ++tail;
      cut = cut || at == cut_;
      hasCut_[at] = cut;
    }
    return length_[start];
  }

  const std::vector<std::uint32_t>& table_;
  const std::uint64_t unit_;
  const std::uint32_t cut_;
  const std::uint64_t fileSize_;
  std::vector<std::uint64_t> length_;
  std::vector<bool> hasCut_;
  std::vector<unsigned char> state_;
  std::vector<std::uint32_t> path_;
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
