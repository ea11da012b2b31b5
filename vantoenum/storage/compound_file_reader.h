// A read-only reader of the published Compound File Binary format (versions 3 and 4): header, DIFAT, FAT,
// mini FAT, mini stream and the directory tree. Portable C++; on systems without the system's structured
// storage it stands behind the compound-file backend.
//
// Every number taken from the file is checked against the file's real size before it is used: chains are
// bounded by the sector count and checked for cycles, the directory tree is walked once at open and must be
// a tree, and nothing is allocated in proportion to a field that the file's size does not bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file.h"
#include "platform/mapped_view.h"
#include "storage/compound_file_chain.h"
#include "storage/storage_result.h"

namespace vanto::storage::cfb {

// Random-access bytes: a file, or memory for tests and fuzzing.
class ByteSource {
 public:
  virtual ~ByteSource();
  // Reads up to size bytes at offset; *got is short only at the end.
  virtual bool readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const = 0;
  virtual std::uint64_t size() const = 0;
};

// A file read through a view of it in memory where it can be mapped, so that the many small reads of the
// tables, the directory and the mini stream are copies rather than system calls (which cost tens of
// microseconds each under some systems); through positioned reads where it cannot.
class FileSource : public ByteSource {
 public:
  // Opens path for reading; false with the system's error in lastError() when it cannot.
  bool open(const std::u16string& path);
  bool readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const override;
  std::uint64_t size() const override { return size_; }

 private:
  platform::File file_;
  platform::MappedView view_;  // the file's first size_ bytes, or nothing
  std::uint64_t size_ = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  bool readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const override;
  std::uint64_t size() const override { return size_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

// The 8-byte signature that opens every compound file.
bool hasSignature(const ByteSource& source);

enum class EntryType : std::uint8_t { Unused = 0, Storage = 1, Stream = 2, Root = 5 };

struct Entry {
  std::u16string name;
  EntryType type = EntryType::Unused;
  std::uint32_t left = 0, right = 0, child = 0;
  std::uint32_t start = 0;
  std::uint64_t size = 0;
  std::uint64_t created = 0, modified = 0;  // FILETIME
};

// The sectors that hold one stream, in order, as runs of consecutive sectors.
struct StreamChain {
  bool mini = false;
  std::uint64_t size = 0;
  std::vector<SectorRun> runs;
};

class CompoundFile {
 public:
  // Parses the header, the allocation tables and the whole directory tree. kFileCorrupt for anything that is
  // not a well-formed compound file, kFail when the bytes cannot be read.
  static Result open(std::unique_ptr<ByteSource> source, std::shared_ptr<CompoundFile>* file);

  static constexpr std::uint32_t kRoot = 0;

  int version() const { return version_; }
  const Entry& entry(std::uint32_t index) const { return entries_[index]; }
  std::size_t entryCount() const { return entries_.size(); }
  bool isStorage(std::uint32_t index) const;
  // The children of a storage in the order of its directory tree (ascending by the format's name order).
  const std::vector<std::uint32_t>& children(std::uint32_t storage) const { return children_[storage]; }
  // Finds a child by name, ignoring case as the format does. false when there is none.
  bool findChild(std::uint32_t storage, std::u16string_view name, std::uint32_t* index) const;

  // The sector list of a stream entry; kFileCorrupt when its chain is broken, cyclic or too short.
  Result streamChain(std::uint32_t index, StreamChain* chain) const;
  // Reads up to size bytes at position; *got is short at the end of the stream or after a read failure
  // (then false).
  bool read(const StreamChain& chain, std::uint64_t position, void* buffer, std::size_t size,
            std::size_t* got) const;
  // kFileCorrupt unless the mini stream and every stream reached from the root have whole chains: each runs
  // to its end mark, without a cycle and inside its table, and holds the sectors its size needs
  // (compound_file_check.cpp).
  Result checkChains() const;

 private:
  struct Header;

  CompoundFile() = default;
  // Open in four steps, each checking what it reads against the file: the header and sector geometry, the FAT
  // (through the DIFAT), the directory, and the mini FAT with the mini stream; then the tree is built.
  Result parse();
  Result readHeader(Header* header);
  Result readFat(const Header& header);
  Result readDirectory(std::uint32_t firstDirectory);
  Entry decodeEntry(const unsigned char* bytes) const;
  Result readMiniFat(const Header& header);
  bool readBytes(std::uint64_t offset, void* buffer, std::size_t size) const;
  // Reads one whole regular sector (sectorSize_ bytes).
  bool readSector(std::uint32_t sector, unsigned char* buffer) const;
  // Follows a chain of the FAT (or mini FAT) from start. want: the number of sectors needed, or 0 for "to the
  // end of the chain". false when the chain leaves the table, repeats a sector or ends early.
  bool follow(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t want,
              std::vector<SectorRun>* out) const;
  // Reads size bytes at position of the bytes that runs of sectors of 2^shift bytes hold, sectors of the mini
  // stream when mini, else of the file; *got as for read().
  bool readRuns(const std::vector<SectorRun>& runs, std::uint32_t shift, bool mini, std::uint64_t position,
                unsigned char* out, std::size_t size, std::size_t* got) const;
  bool buildTree();
  // Leaves the first entry (in the list's order) of each group of names that are equal ignoring case.
  void keepOneOfEachName(std::vector<std::uint32_t>& list) const;

  std::unique_ptr<ByteSource> source_;
  int version_ = 0;
  std::uint32_t sectorShift_ = 9;
  std::uint32_t sectorSize_ = 512;
  std::uint32_t miniCutoff_ = 4096;
  std::uint64_t sectorCount_ = 0;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::vector<SectorRun> miniStream_;  // regular sectors of the mini stream
  std::uint64_t miniStreamSize_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::vector<std::uint32_t>> children_;
  // Up to this many children a look-up scans them; beyond, it uses the storage's name index.
  static constexpr std::size_t kChildrenScanned = 16;
  mutable std::map<std::uint32_t, std::unordered_map<std::u16string, std::uint32_t>> childIndex_;
};

// Upper case the way the format orders names, for the Latin-1 range (other units compare as they are).
char16_t upperCaseUnit(char16_t c);
bool namesEqualIgnoringCase(std::u16string_view a, std::u16string_view b);
std::u16string upperCased(std::u16string_view name);

}  // namespace vanto::storage::cfb
