#include "storage/compound_file_check.h"

#include <vector>

#include "storage/storage_result.h"

namespace vanto::storage::cfb {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint64_t kMiniSectorSize = 64;

// Lengths of the chains of one allocation table, each sector's computed once, so that checking every stream
// costs one pass over the table however many streams share (or pretend to share) sectors.
class ChainLengths {
 public:
  explicit ChainLengths(const std::vector<std::uint32_t>& table)
      : table_(table), length_(table.size(), 0), state_(table.size(), kUnknown) {}

  // Sectors from start to the end mark; 0 when the chain leaves the table, meets a free or special sector
  // before its end mark, or runs into a cycle.
  std::uint64_t from(std::uint32_t start) {
    if (start >= table_.size()) return 0;
    path_.clear();
    std::uint32_t s = start;
    std::uint64_t tail = 0;  // length of what follows the path; 0 with broken set for a bad tail
    bool broken = false;
    for (;;) {
      if (s == kEndOfChain) break;
      if (s >= table_.size() || state_[s] == kOnPath) {
        broken = true;
        break;
      }
      if (state_[s] == kDone) {
        tail = length_[s];
        broken = tail == 0;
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
    }
    return length_[start];
  }

 private:
  enum State : unsigned char { kUnknown, kOnPath, kDone };
  const std::vector<std::uint32_t>& table_;
  std::vector<std::uint64_t> length_;
  std::vector<unsigned char> state_;
  std::vector<std::uint32_t> path_;
};

// Tells a read error of the system from a file that is shorter than its tables say.
class ReadFailureRecorder : public ByteSource {
 public:
  explicit ReadFailureRecorder(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
  bool readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const override {
    bool ok = inner_->readAt(offset, buffer, size, got);
    failed_ |= !ok;
    return ok;
  }
  std::uint64_t size() const override { return inner_->size(); }
  bool failed() const { return failed_; }

 private:
  std::unique_ptr<ByteSource> inner_;
  mutable bool failed_ = false;
};

}  // namespace

Result CompoundFile::checkChains() const {
  ChainLengths regular(fat_);
  ChainLengths mini(miniFat_);
  const Entry& root = entries_[kRoot];
  if (root.size > 0 && regular.from(root.start) < ((root.size + sectorSize_ - 1) >> sectorShift_))
    return kFileCorrupt;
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
      bool small = e.size < miniCutoff_;
      std::uint64_t need = small ? (e.size + kMiniSectorSize - 1) / kMiniSectorSize
                                 : (e.size + sectorSize_ - 1) >> sectorShift_;
      std::uint64_t have = small ? mini.from(e.start) : regular.from(e.start);
      if (have < need) return kFileCorrupt;
    }
  }
  return kOk;
}

Result openCheckedCompoundFile(std::unique_ptr<ByteSource> source, std::shared_ptr<CompoundFile>* file) {
  if (file) file->reset();
  if (!source) return kFail;
  auto recorder = std::make_unique<ReadFailureRecorder>(std::move(source));
  const ReadFailureRecorder* reads = recorder.get();
  std::shared_ptr<CompoundFile> opened;
  Result r = CompoundFile::open(std::move(recorder), &opened);
  // The reader gives kFail for bytes it could not have; when the system reported no error, the file simply
  // ends before its tables do.
  if (r == kFail && !reads->failed()) r = kFileCorrupt;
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
