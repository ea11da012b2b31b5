// The record layer of the portable backend: a container is a tree of elements (directories and streams) kept
// as records of a database file. Every element N has a header record and block records of D value bytes;
// a directory's content is an array of 40-byte entries. T is the file-offset type of the database variant.
//
// Every number read from a record is checked before use: values shorter than their layout fail, block counts
// are bounded by the file's size, block reads never go past their record, names never past their field.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filedb/basic_key.h"
#include "filedb/file_db.h"

namespace vanto::storage::portable {

constexpr std::uint32_t kKindDirectory = 1;
constexpr std::uint32_t kKindStream = 2;
constexpr std::uint32_t kRootIdentifier = 1;
constexpr std::uint32_t kModeRead = 1, kModeWrite = 2, kModeReadWrite = 3;
constexpr std::uint32_t kEntrySize = 40;
constexpr std::uint32_t kNameField = 32;
constexpr std::uint32_t kMaxNameUnits = 31;
constexpr std::uint32_t kMinBlockDataSize = 1008;

// The fixed key of the root record.
extern const unsigned char kRootKey[16];
// Keys of the header record and of block record i of element id.
void headerKey(std::uint32_t id, unsigned char key[16]);
void blockKey(std::uint32_t id, std::uint32_t block, unsigned char key[16]);

// The block data size for a new element from the root's setting R: the largest power of two not above R (1 when
// R < 2), at least 1024, minus 16.
std::uint32_t blockDataSizeFor(std::uint32_t setting);

// Names: each byte is the unit of the same value; the index is keyed by the name with A to Z lowered.
std::u16string lowered(std::u16string name);

// The header value of an element.
template <class T>
struct ElementHeader {
  static constexpr std::uint32_t kValueSize = sizeof(T) == 4 ? 20 : 32;
  std::uint32_t kind = 0;
  std::uint32_t blockDataSize = 0;
  std::uint32_t blockCount = 0;
  T size = 0;
  T created = 0;  // seconds since 1970 UTC (32 bits in the 32-bit variant)
  bool parse(const std::uint8_t* value, std::uint32_t length);
};

template <class T>
class DataStream {
 public:
  explicit DataStream(filedb::FileDB<T>* database) : database_(database) {}
  DataStream(const DataStream&) = delete;
  DataStream& operator=(const DataStream&) = delete;

  // Opens the existing element id of kind for reading (mode 1). Modes 2 and 3 would create or change the
  // element; in a container opened for reading they fail with the engine's read-only error.
  bool open(std::uint32_t id, std::uint32_t kind, std::uint32_t mode, std::uint32_t blockSizeSetting);
  // Reads up to count bytes at the position; short only after a failure.
  std::uint32_t read(void* buffer, std::uint32_t count);

  bool isOpen() const { return id_ != 0; }
  std::uint32_t identifier() const { return id_; }
  std::uint32_t mode() const { return mode_; }
  const ElementHeader<T>& header() const { return header_; }
  T size() const { return header_.size; }
  T position() const { return position_; }
  void setPosition(T position) { position_ = position; }
  // Number of block-address fetches so far: a sequential read costs at most one per block.
  std::uint64_t blockFetches() const { return blockFetches_; }

 private:
  struct BlockSlot {
    T valueAddress = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t generation = 0;
    bool filled = false;
    // Relocation flags of the write path; never set while reading.
    bool relocationArmed = false;
    bool relocatePending = false;
  };
  bool validAddress(std::uint32_t block);

  filedb::FileDB<T>* database_;
  std::uint32_t id_ = 0;
  std::uint32_t mode_ = 0;
  ElementHeader<T> header_;
  unsigned char headerKey_[16] = {};
  std::vector<BlockSlot> blocks_;
  T position_ = 0;
  std::uint64_t blockFetches_ = 0;
};

template <class T>
class RootDirectoryStream;

template <class T>
class DirectoryStream {
 public:
  DirectoryStream() = default;
  virtual ~DirectoryStream() = default;
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  // Opens directory element id of root with mode (set by the caller or by openDirectory).
  bool open(std::uint32_t id);
  std::int32_t find(const std::u16string& name) const;
  // Kind and name of entry e (e below count()).
  std::uint32_t entryKind(std::uint32_t e) const;
  std::uint32_t entryIdentifier(std::uint32_t e) const;
  std::u16string entryName(std::uint32_t e) const;
  std::uint32_t count() const { return count_; }
  std::unique_ptr<DataStream<T>> openStream(const std::u16string& name, std::uint32_t mode);
  bool openDirectory(const std::u16string& name, std::uint32_t mode, DirectoryStream& target);

  RootDirectoryStream<T>* root() const { return root_; }
  std::uint32_t mode() const { return mode_; }

 protected:
  void attach(RootDirectoryStream<T>* root, std::uint32_t mode) {
    root_ = root;
    mode_ = mode;
  }

  std::uint32_t mode_ = kModeRead;
  RootDirectoryStream<T>* root_ = nullptr;
  std::unique_ptr<DataStream<T>> content_;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t> entries_;  // count_ entries of 40 bytes, in file order
  std::map<std::u16string, std::uint32_t> index_;
};

template <class T>
class RootDirectoryStream : public DirectoryStream<T> {
 public:
  RootDirectoryStream();
  ~RootDirectoryStream() override;

  bool open(const std::u16string& path, std::uint32_t mode);
  bool isOpen() const { return open_; }
  // Directories may be opened while the root itself is being opened and once it is open.
  bool isOpenForDirectories() const { return open_ || opening_; }
  filedb::FileDB<T>* database() { return &database_; }
  std::uint32_t blockSizeSetting() const { return blockSizeSetting_; }
  std::uint32_t lastIdentifier() const { return lastIdentifier_; }

 private:
  filedb::FileDB<T> database_;
  bool open_ = false;
  bool opening_ = false;
  std::uint32_t blockSizeSetting_ = 2048;
  std::uint32_t lastIdentifier_ = 0;
};

extern template class DataStream<std::uint32_t>;
extern template class DataStream<std::uint64_t>;
extern template class DirectoryStream<std::uint32_t>;
extern template class DirectoryStream<std::uint64_t>;
extern template class RootDirectoryStream<std::uint32_t>;
extern template class RootDirectoryStream<std::uint64_t>;

}  // namespace vanto::storage::portable
