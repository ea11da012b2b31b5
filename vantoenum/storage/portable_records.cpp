#include "storage/portable_records.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii_text.h"
#include "platform/byte_order.h"

namespace vanto::storage::portable {
namespace {

constexpr std::uint32_t kHeaderMark = 0xADDEADDEu;
constexpr std::uint32_t kKeyTail0 = 0xA19C32E7u;
constexpr std::uint32_t kKeyTail1 = 0xB2AD43F8u;

void key(std::uint32_t w0, std::uint32_t w1, unsigned char out[16]) {
  platform::storeLe32(out, w0);
  platform::storeLe32(out + 4, w1);
  platform::storeLe32(out + 8, kKeyTail0);
  platform::storeLe32(out + 12, kKeyTail1);
}

}  // namespace

const unsigned char kRootKey[16] = {0xE3, 0x14, 0x92, 0xC2, 0xAB, 0x85, 0x77, 0x1C,
                                    0x4E, 0x3A, 0xB0, 0x07, 0x9E, 0x42, 0xB9, 0x5D};

void headerKey(std::uint32_t id, unsigned char out[16]) { key(kHeaderMark, id + 1, out); }
void blockKey(std::uint32_t id, std::uint32_t block, unsigned char out[16]) { key(id + 1, block + 1, out); }

std::uint32_t blockDataSizeFor(std::uint32_t setting) {
  std::uint32_t p = 1;
  while (p <= setting / 2) p *= 2;
  if (p < 1024) p = 1024;
  return p - 16;
}

template <class T>
bool ElementHeader<T>::parse(const std::uint8_t* value, std::uint32_t length) {
  // A value shorter than the layout is no header: nothing beyond the record is read.
  if (!value || length < kValueSize) return false;
  kind = platform::loadLe32(value);
  blockDataSize = platform::loadLe32(value + 4);
  blockCount = platform::loadLe32(value + 8);
  if (sizeof(T) == 4) {
    size = static_cast<T>(platform::loadLe32(value + 12));
    created = static_cast<T>(platform::loadLe32(value + 16));
  } else {
    size = static_cast<T>(platform::loadLe64(value + 16));
    created = static_cast<T>(platform::loadLe64(value + 24));
  }
  return true;
}

// --- DataStream ---------------------------------------------------------------------------------------------

template <class T>
bool DataStream<T>::open(std::uint32_t id, std::uint32_t kind, std::uint32_t mode, std::uint32_t blockSizeSetting) {
  id_ = 0;
  blocks_.clear();
  position_ = 0;
  if (mode == 0 || !database_ || id == 0) return false;
  mode_ = mode;
  header_ = ElementHeader<T>();
  header_.kind = kind;
  headerKey(id, headerKey_);
  filedb::KeyData<T> record(headerKey_, sizeof headerKey_);
  if (!database_->fetch(record)) {
    if (mode == kModeRead || database_->errorCode() != filedb::KeyNotFound) return false;
    return create(id, kind, blockSizeSetting);
  }
  ElementHeader<T> h;
  if (!h.parse(record.valueBytes, record.valueLength)) return false;
  if (h.kind != kind || h.blockDataSize < kMinBlockDataSize) return false;
  // Each block record holds D value bytes in the file or in its log, so their sizes bound the count that can
  // be real.
  std::uint64_t room = static_cast<std::uint64_t>(database_->fileSize());
  if (database_->log()) room += static_cast<std::uint64_t>(database_->log()->fileSize());
  std::uint64_t possible = room / h.blockDataSize;
  if (h.blockCount > possible) return false;
  if (mode == kModeWrite) {
    // Opening for writing only starts the element afresh.
    for (std::uint32_t i = 0; i < h.blockCount; ++i) {
      unsigned char k[16];
      blockKey(id, i, k);
      filedb::BasicKey<T> block(k, sizeof k);
      if (!database_->remove(block)) return false;
    }
    return create(id, kind, blockSizeSetting);
  }
  header_ = h;
  blocks_.reserve(h.blockCount + h.blockCount / 2);
  blocks_.resize(h.blockCount);
  if (mode == kModeReadWrite && database_->log())
    for (BlockSlot& slot : blocks_) slot.relocationArmed = true;
  id_ = id;
  return true;
}

template <class T>
bool DataStream<T>::usable(const BlockSlot& slot) const {
  if (!slot.filled) return false;
  filedb::FileDB<T>* owner = ownerOf(slot);
  return owner && slot.generation == owner->generation();
}

template <class T>
bool DataStream<T>::takeAddress(BlockSlot& slot, const filedb::KeyAddress<T>& address) {
  if (!address.owner) return false;
  slot.owner = address.owner;
  if (!ownerOf(slot) || address.ownerGeneration != address.owner->generation()) return false;
  slot.valueAddress = address.valueAddress;
  slot.valueLength = address.valueLength;
  slot.generation = address.ownerGeneration;
  slot.filled = true;
  slot.relocatePending = slot.relocationArmed;
  return true;
}

template <class T>
bool DataStream<T>::validAddress(std::uint32_t block) {
  BlockSlot& slot = blocks_[block];
  if (usable(slot)) return true;
  unsigned char k[16];
  blockKey(id_, block, k);
  // The key is not hashed here: the fetch hashes it under the file's hash mode, once.
  filedb::KeyAddress<T> address;
  address.keyBytes = k;
  address.keyLength = sizeof k;
  ++blockFetches_;
  if (!database_->fetch(address)) return false;
  return takeAddress(slot, address);
}

template <class T>
void DataStream<T>::fillAddresses(std::uint64_t first, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, blocks_.size());
  runBlocks_.clear();
  for (std::uint64_t b = first; b < end; ++b)
    if (!usable(blocks_[static_cast<std::size_t>(b)])) runBlocks_.push_back(static_cast<std::uint32_t>(b));
  // A single block is fetched as it is read.
  const std::uint32_t n = static_cast<std::uint32_t>(runBlocks_.size());
  if (n < 2) return;
  prepareRunKeys(runBlocks_.data(), n);
  filedb::IFileDB<T>& engine = *database_;
  const std::uint32_t found = engine.fetchAddresses(runKeys_.get(), n);
  // The blocks found count as fetched; the rest are fetched again one by one when read, and fail there as before.
  blockFetches_ += found;
  for (std::uint32_t i = 0; i < found; ++i) takeAddress(blocks_[runBlocks_[i]], runKeys_[i]);
}

template <class T>
void DataStream<T>::prepareRunKeys(const std::uint32_t* blocks, std::uint32_t n) {
  if (n > runCapacity_) {
    runKeys_.reset(new filedb::KeyAddress<T>[n]);
    runKeyBytes_.resize(std::size_t(n) * 16);
    runCapacity_ = n;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    unsigned char* k = &runKeyBytes_[std::size_t(i) * 16];
    blockKey(id_, blocks[i], k);
    filedb::KeyAddress<T>& key = runKeys_[i];
    key.keyBytes = k;
    key.keyLength = 16;
    key.hash = filedb::kNoHash;  // the engine hashes the new bytes
  }
}

template <class T>
std::uint64_t DataStream<T>::readStraight(std::uint64_t block, std::uint32_t offset, std::uint64_t left,
                                          std::uint8_t* out) {
  const std::uint64_t d = header_.blockDataSize;
  if (d < kStraightBlock || left < kStraightBytes || block >= blocks_.size()) return 0;
  typename filedb::FileDB<T>::ValueRun run;
  run.buffer = out;
  run.valueLength = static_cast<std::uint32_t>(d);
  std::uint64_t first = block;
  const BlockSlot& slot = blocks_[static_cast<std::size_t>(block)];
  if (usable(slot)) {
    // The rest of a block found before leads the run: its value must be whole and in the database itself.
    if (slot.owner != database_ || slot.valueLength != d || d - offset >= left) return 0;
    run.leadAddress = static_cast<T>(slot.valueAddress + offset);
    run.leadLength = static_cast<std::uint32_t>(d - offset);
    first = block + 1;
  } else if (offset != 0) {
    return 0;
  }
  const std::uint64_t last = (static_cast<std::uint64_t>(position_) + left - 1) / d;
  const std::uint64_t perCall = std::max<std::uint64_t>(1, kRunBytes / (d + kBlockKeyLength));
  const std::uint64_t end = std::min<std::uint64_t>({last + 1, first + perCall, blocks_.size()});
  if (end <= first) return 0;
  runBlocks_.clear();
  for (std::uint64_t b = first; b < end; ++b) {
    if (usable(blocks_[static_cast<std::size_t>(b)])) return 0;
    runBlocks_.push_back(static_cast<std::uint32_t>(b));
  }
  const std::uint32_t n = static_cast<std::uint32_t>(runBlocks_.size());
  run.wanted = std::min<std::uint64_t>(left - run.leadLength, std::uint64_t(n) * d);
  prepareRunKeys(runBlocks_.data(), n);
  const std::uint32_t found = database_->fetchRun(runKeys_.get(), n, run);
  blockFetches_ += found;
  bool taken = true;
  for (std::uint32_t i = 0; i < found; ++i) taken = takeAddress(blocks_[runBlocks_[i]], runKeys_[i]) && taken;
  return taken ? run.readBytes : 0;
}

template <class T>
filedb::FileDB<T>* DataStream<T>::ownerOf(const BlockSlot& slot) const {
  if (slot.owner == database_ || (slot.owner && slot.owner == database_->log())) return slot.owner;
  return nullptr;
}

template <class T>
std::uint32_t DataStream<T>::read(void* buffer, std::uint32_t count) {
  if (!isOpen() || !buffer || position_ >= header_.size) return 0;
  const std::uint64_t d = header_.blockDataSize;
  std::uint64_t left = std::min<std::uint64_t>(static_cast<std::uint64_t>(header_.size - position_), count);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  // Only the first block may be entered part of the way; every later one is read from its start.
  std::uint64_t block = static_cast<std::uint64_t>(position_) / d;
  std::uint32_t offset = static_cast<std::uint32_t>(static_cast<std::uint64_t>(position_) % d);
  // The addresses of up to kRunBytes of blocks are fetched in one call, then their bytes read. Blocks whose values
  // follow one another in the file (a stream written in sequence) are read as one run; a run that fails is read
  // again block by block, so that a failure ends the read where it always did.
  std::uint64_t fetchedTo = block;
  bool runs = true;
  while (left > 0) {
    if (runs) {
      if (const std::uint64_t straight = readStraight(block, offset, left, out)) {
        out += straight;
        done += static_cast<std::uint32_t>(straight);
        left -= straight;
        position_ = static_cast<T>(position_ + straight);
        block = static_cast<std::uint64_t>(position_) / d;
        offset = static_cast<std::uint32_t>(static_cast<std::uint64_t>(position_) % d);
        fetchedTo = block;
        continue;
      }
    }
    // A block whose address is known already (the one that the last read ended in) is read first: its bytes may
    // still lie in what the engine read ahead for it.
    if (block >= fetchedTo && block < blocks_.size() && !usable(blocks_[static_cast<std::size_t>(block)])) {
      const std::uint64_t last = (static_cast<std::uint64_t>(position_) + left - 1) / d;
      // Large blocks are fetched one at a time, each just before its bytes are read: the engine then reads a block's
      // key and its bytes ahead together.
      const std::uint64_t perCall = kRunBytes / (d + kBlockKeyLength);
      fetchedTo = std::min(last + 1, block + (perCall >= kMinRunBlocks ? perCall : 1));
      fillAddresses(block, fetchedTo);
    }
    std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(d - offset, left));
    // A block the header does not count, a missing record, or one shorter than the bytes asked of it ends the
    // read: nothing is read past a record.
    if (block >= blocks_.size() || !validAddress(static_cast<std::uint32_t>(block))) break;
    const BlockSlot& slot = blocks_[static_cast<std::size_t>(block)];
    if (static_cast<std::uint64_t>(offset) + chunk > slot.valueLength) break;
    std::uint64_t run = chunk;
    std::uint64_t next = block + 1;
    for (const BlockSlot* last = &slot; runs && run < left && next < blocks_.size(); ++next) {
      const BlockSlot& s = blocks_[static_cast<std::size_t>(next)];
      const std::uint64_t piece = std::min<std::uint64_t>(d, left - run);
      const std::uint64_t follows = static_cast<std::uint64_t>(last->valueAddress) + d + kBlockKeyLength;
      if (last->valueLength != d || !usable(s) || s.owner != slot.owner || piece > s.valueLength ||
          static_cast<std::uint64_t>(s.valueAddress) != follows)
        break;
      run += piece;
      last = &s;
    }
    const std::uint32_t bytes = static_cast<std::uint32_t>(run);
    if (!slot.owner->readRun(static_cast<T>(slot.valueAddress + offset), bytes, chunk, static_cast<std::uint32_t>(d),
                             kBlockKeyLength, out)) {
      if (next == block + 1) break;
      runs = false;
      continue;
    }
    out += bytes;
    done += bytes;
    left -= bytes;
    position_ = static_cast<T>(position_ + bytes);
    block = next;
    offset = 0;
  }
  return done;
}

// --- DirectoryStream ----------------------------------------------------------------------------------------

template <class T>
bool DirectoryStream<T>::open(std::uint32_t id) {
  count_ = 0;
  entries_.clear();
  index_.clear();
  content_.reset();
  if (!root_ || !root_->isOpenForDirectories()) return false;
  auto content = std::make_unique<DataStream<T>>(root_->database());
  if (!content->open(id, kKindDirectory, mode_, root_->blockSizeSetting())) return false;
  // Bytes beyond count * 40 belong to no entry. Entries that the blocks cannot hold would read short: such a
  // directory is refused before anything is allocated for it.
  std::uint64_t size = static_cast<std::uint64_t>(content->size());
  std::uint64_t stored = static_cast<std::uint64_t>(content->header().blockCount) * content->header().blockDataSize;
  std::uint64_t count = size / kEntrySize;
  if (count * kEntrySize > stored || count * kEntrySize > 0xFFFFFFFFu) return false;
  entries_.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(10, count + count / 2)) * kEntrySize);
  entries_.resize(static_cast<std::size_t>(count) * kEntrySize);
  if (mode_ != kModeWrite && count > 0) {
    content->setPosition(0);
    std::uint32_t want = static_cast<std::uint32_t>(count * kEntrySize);
    if (content->read(entries_.data(), want) != want) return false;
  }
  count_ = static_cast<std::uint32_t>(count);
  for (std::uint32_t e = 0; e < count_; ++e) index_[platform::lowerAscii(entryName(e))] = e;
  content_ = std::move(content);
  return true;
}

template <class T>
std::uint32_t DirectoryStream<T>::entryIdentifier(std::uint32_t e) const {
  return e < count_ ? platform::loadLe32(&entries_[static_cast<std::size_t>(e) * kEntrySize]) : 0;
}

template <class T>
std::uint32_t DirectoryStream<T>::entryKind(std::uint32_t e) const {
  return e < count_ ? platform::loadLe32(&entries_[static_cast<std::size_t>(e) * kEntrySize + 4]) : 0;
}

template <class T>
std::u16string DirectoryStream<T>::entryName(std::uint32_t e) const {
  std::u16string name;
  if (e >= count_) return name;
  const std::uint8_t* field = &entries_[static_cast<std::size_t>(e) * kEntrySize + 8];
  // A field without its NUL ends at the field's end.
  for (std::uint32_t i = 0; i < kNameField && field[i] != 0; ++i) name.push_back(static_cast<char16_t>(field[i]));
  return name;
}

template <class T>
std::int32_t DirectoryStream<T>::find(const std::u16string& name) const {
  if (name.size() > kMaxNameUnits) return -1;
  auto it = index_.find(platform::lowerAscii(name));
  return it == index_.end() ? -1 : static_cast<std::int32_t>(it->second);
}

template <class T>
std::unique_ptr<DataStream<T>> DirectoryStream<T>::openStream(const std::u16string& name, std::uint32_t mode) {
  std::int32_t e = find(name);
  if (e < 0 || !root_) return nullptr;
  auto stream = std::make_unique<DataStream<T>>(root_->database());
  if (!stream->open(entryIdentifier(static_cast<std::uint32_t>(e)), kKindStream, mode, root_->blockSizeSetting()))
    return nullptr;
  return stream;
}

template <class T>
bool DirectoryStream<T>::openDirectory(const std::u16string& name, std::uint32_t mode, DirectoryStream& target) {
  std::int32_t e = find(name);
  // Opened for writing only, an existing directory would start afresh and leave its elements' records behind
  // without an entry: refused.
  if (e < 0 || !root_ || mode == kModeWrite) return false;
  target.attach(root_, mode);
  return target.open(entryIdentifier(static_cast<std::uint32_t>(e)));
}

// --- RootDirectoryStream ------------------------------------------------------------------------------------

template <class T>
RootDirectoryStream<T>::RootDirectoryStream() : database_(4096) {
  this->attach(this, kModeRead);
}

template <class T>
RootDirectoryStream<T>::~RootDirectoryStream() {
  // Children refer to the database: the directory's own content goes first.
  this->content_.reset();
  if (open_ || database_.isOpen()) database_.close(false);
  open_ = false;
}

template <class T>
bool RootDirectoryStream<T>::open(const std::u16string& path, std::uint32_t mode, bool useLog) {
  if (open_ || database_.isOpen()) return false;
  // Opening for writing needs an existing file: a missing one is not made (and left behind) here.
  if (!database_.open(path, mode == kModeRead ? filedb::ReadOnly : filedb::OpenExisting, useLog)) return false;
  this->attach(this, mode);
  open_ = loadRoot();
  if (!open_) database_.close(false);
  return open_;
}

template <class T>
bool RootDirectoryStream<T>::loadRoot() {
  filedb::KeyData<T> root(kRootKey, sizeof kRootKey);
  if (!database_.fetch(root) || root.valueLength < 8 || !root.valueBytes) return false;
  blockSizeSetting_ = platform::loadLe32(root.valueBytes);
  lastIdentifier_ = platform::loadLe32(root.valueBytes + 4);
  opening_ = true;
  bool opened = DirectoryStream<T>::open(kRootIdentifier);
  opening_ = false;
  return opened;
}

template struct ElementHeader<std::uint32_t>;
template struct ElementHeader<std::uint64_t>;
template class DataStream<std::uint32_t>;
template class DataStream<std::uint64_t>;
template class DirectoryStream<std::uint32_t>;
template class DirectoryStream<std::uint64_t>;
template class RootDirectoryStream<std::uint32_t>;
template class RootDirectoryStream<std::uint64_t>;

}  // namespace vanto::storage::portable
