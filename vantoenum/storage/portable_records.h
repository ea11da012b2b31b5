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
// Every key of the records of an element is 16 bytes long.
constexpr std::uint32_t kBlockKeyLength = 16;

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
// True when the name can be stored as it is: 1 to 31 units, each from U+0001 to U+00FF. A unit above U+00FF
// would be stored as a zero byte and cut the name short, so such names are refused rather than changed.
bool storableName(const std::u16string& name);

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
  // The value of the layout, kValueSize bytes.
  void serialize(std::uint8_t* value) const;
};

template <class T>
class DataStream {
 public:
  explicit DataStream(filedb::FileDB<T>* database) : database_(database) {}
  DataStream(const DataStream&) = delete;
  DataStream& operator=(const DataStream&) = delete;

  // Opens element id of kind. Mode 1 reads an existing element; mode 3 also creates a missing one; mode 2
  // creates it, or starts an existing one afresh. In a container opened for reading modes 2 and 3 fail.
  bool open(std::uint32_t id, std::uint32_t kind, std::uint32_t mode, std::uint32_t blockSizeSetting);
  // Reads up to count bytes at the position; short only after a failure.
  std::uint32_t read(void* buffer, std::uint32_t count);

  // Writes count bytes at the position, growing the element first when they reach beyond its end. Returns the
  // bytes written; short after a failure.
  std::uint32_t write(const void* buffer, std::uint32_t count);
  // Grows (new blocks) or shrinks (blocks removed from the last one down) the element to size bytes.
  bool setSize(T size);
  // Removes the header and every block record; the element is closed afterwards.
  bool erase();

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
    // The file that holds the value: the database, or its log while the block has uncommitted bytes.
    filedb::FileDB<T>* owner = nullptr;
    T valueAddress = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t generation = 0;
    bool filled = false;
    // With a log attached, a block read from the database must get fresh room (in the log) before its first
    // write, or the write would change the database behind the log: armed at open, pending after each fetch.
    bool relocationArmed = false;
    bool relocatePending = false;
  };
  bool validAddress(std::uint32_t block);
  // A read fetches the addresses of the blocks of up to this many bytes (at least one block) in one engine call:
  // about as many as the engine reads ahead in one piece.
  static constexpr std::uint64_t kRunBytes = 128 * 1024;
  static constexpr std::uint64_t kMinRunBlocks = 4;
  // Whether the slot's address can be used as it is, without a fetch.
  bool usable(const BlockSlot& slot) const;
  // Fetches the addresses of the blocks from first to end (exclusive) that have none that can be used, in one
  // engine call; the blocks it could not fetch are left for validAddress.
  void fillAddresses(std::uint64_t first, std::uint64_t end);
  // A read of at least kStraightBytes of blocks of at least kStraightBlock bytes reads the values of a run of blocks
  // (and the rest of a block whose address is known) straight into the caller's buffer with one engine call, when
  // the blocks lie one after another. Smaller blocks are read through the engine's read-ahead window: a scattered
  // read of many small pieces cost the kernel as much as the copy out of the window that it saves.
  static constexpr std::uint64_t kStraightBytes = 16 * 1024;
  static constexpr std::uint64_t kStraightBlock = 16 * 1024 - 16;
  // Fetches the blocks from block on that the read of left bytes at the position (block, offset) needs, up to
  // kRunBytes of them, and reads their bytes into out with FileDB::fetchRun; returns the bytes read, 0 when the run
  // could not be read so (the blocks fetched keep their addresses).
  std::uint64_t readStraight(std::uint64_t block, std::uint32_t offset, std::uint64_t left, std::uint8_t* out);
  // The keys of the count blocks in runKeys_, as a fetch wants them.
  void prepareRunKeys(const std::uint32_t* blocks, std::uint32_t count);
  // Takes the address of a fetched key into the slot; false when it cannot be used.
  bool takeAddress(BlockSlot& slot, const filedb::KeyAddress<T>& address);
  // The slot's owner when it is still this database or its current log; null otherwise.
  filedb::FileDB<T>* ownerOf(const BlockSlot& slot) const;
  bool create(std::uint32_t id, std::uint32_t kind, std::uint32_t blockSizeSetting);
  bool storeHeader();
  bool storeBlock(std::uint32_t block, BlockSlot& slot);
  // setSize without storing the header on success (on failure the header is stored with the blocks there are).
  bool resizeBlocks(T size);
  bool relocate(std::uint32_t block);

  filedb::FileDB<T>* database_;
  std::uint32_t id_ = 0;
  std::uint32_t mode_ = 0;
  ElementHeader<T> header_;
  unsigned char headerKey_[16] = {};
  std::vector<BlockSlot> blocks_;
  std::vector<std::uint8_t> relocationBuffer_;  // a block's bytes while it moves
  // The keys of fillAddresses, kept between reads.
  std::unique_ptr<filedb::KeyAddress<T>[]> runKeys_;
  std::vector<unsigned char> runKeyBytes_;
  std::vector<std::uint32_t> runBlocks_;
  std::uint32_t runCapacity_ = 0;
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

  // Writes entry e at e * 40 of the content.
  bool writeEntry(std::uint32_t e);
  // Appends an entry and returns its number; the caller has made sure the name is storable and new.
  std::uint32_t addEntry(std::uint32_t id, std::uint32_t kind, const std::u16string& name);
  // Takes entry e out; the last entry moves into its place.
  bool removeEntry(std::uint32_t e);
  // Renames an entry; the caller has made sure the new name is free.
  bool renameEntry(const std::u16string& oldName, const std::u16string& newName);
  // A new stream (an existing one is emptied), or null.
  std::unique_ptr<DataStream<T>> createStream(const std::u16string& name, std::uint32_t mode);
  // A new directory opened into target.
  bool createDirectory(const std::u16string& name, std::uint32_t mode, DirectoryStream& target);
  // Removes an element, a directory with everything in it.
  bool destroyElement(const std::u16string& name);
  // Moves or copies an element into destination, which may belong to another file of either variant (a move
  // there fails: only a copy crosses files).
  template <class U>
  bool moveElement(const std::u16string& name, DirectoryStream<U>& destination, const std::u16string& newName,
                   bool copy);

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

 private:
  template <class U>
  friend class DirectoryStream;
  // Changes need a directory opened for writing in a writable root.
  bool writable() const;
  bool destroyAt(const std::u16string& name, int depth);
  // Whether entry e is the directory id or holds it somewhere below (a damaged file's loop counts as yes).
  bool holdsDirectory(std::uint32_t e, std::uint32_t id, int depth) const;
  void setEntry(std::uint32_t e, std::uint32_t id, std::uint32_t kind, const std::u16string& name);
  template <class U>
  bool copyStream(const std::u16string& name, DirectoryStream<U>& destination, const std::u16string& newName);
  template <class U>
  bool copyDirectory(const std::u16string& name, DirectoryStream<U>& destination, const std::u16string& newName,
                     int depth);
  template <class U>
  bool moveOrCopy(const std::u16string& name, DirectoryStream<U>& destination, const std::u16string& newName,
                  bool copy, int depth);
};

template <class T>
class RootDirectoryStream : public DirectoryStream<T> {
 public:
  RootDirectoryStream();
  ~RootDirectoryStream() override;

  // mode 1 opens the file read-only; 2 or 3 opens an existing file for writing, with the engine's log when
  // useLog is set (changes then wait for the database's commit).
  bool open(const std::u16string& path, std::uint32_t mode, bool useLog = false);
  // Makes a new file at path (which must not exist) holding an empty root directory, open for writing.
  bool create(const std::u16string& path, std::uint32_t blockSizeSetting, bool useLog);
  // Hands out the next identifier and stores the root record at once; 0 when that cannot be done.
  std::uint32_t newId();
  // Reads the root record and the root directory again, after a rollback.
  bool reload();
  bool isOpen() const { return open_; }
  // Directories may be opened while the root itself is being opened and once it is open.
  bool isOpenForDirectories() const { return open_ || opening_; }
  filedb::FileDB<T>* database() { return &database_; }
  std::uint32_t blockSizeSetting() const { return blockSizeSetting_; }
  std::uint32_t lastIdentifier() const { return lastIdentifier_; }

 private:
  bool storeRootRecord();
  bool loadRoot();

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
