// The record layer's changes: creating, writing, resizing and erasing elements, directory entries, identifiers,
// and moving or copying elements within a file or between files of either variant.
//
// Every change is written through to the database at once; with a log attached the engine keeps it pending
// until the root commits. Block bytes bypass the engine (writeAt at a KeyAddress), which is why a block that
// lies in the database proper gets fresh room in the log before its first write (relocation).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "platform/ascii_text.h"
#include "platform/byte_order.h"
#include "storage/portable_records.h"

namespace vanto::storage::portable {
namespace {

// Directory copies deeper than this end in failure: a directory copied into itself would never end.
constexpr int kMaxCopyDepth = 64;
// copyStream keeps a buffer of this size on the stack, and each round of its loop reads and writes
// at most this many bytes.
constexpr std::uint32_t kCopyChunk = 4096;

}  // namespace

// The limit of 31 units leaves the last byte of the 32-byte name field zero, so a stored name
// always has an end. A zero unit is refused because it would end the name early.
bool storableName(const std::u16string& name) {
  if (name.empty() || name.size() > kMaxNameUnits) return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) { return c != 0 && c <= 0xFF; });
}

// The 32-bit layout is kind 0, block data size 4, block count 8, size 12, created 16, which makes
// 20 bytes. The 64-bit layout puts size at 16 and created at 24, 32 bytes in all; bytes 12 to 15
// are then a gap that stays zero because the value is cleared first.
template <class T>
void ElementHeader<T>::serialize(std::uint8_t* value) const {
  std::memset(value, 0, kValueSize);
  platform::storeLe32(value, kind);
  platform::storeLe32(value + 4, blockDataSize);
  platform::storeLe32(value + 8, blockCount);
  // Both branches are compiled for either T, which is why size and created are cast explicitly in
  // each.
  if (sizeof(T) == 4) {
    platform::storeLe32(value + 12, static_cast<std::uint32_t>(size));
    platform::storeLe32(value + 16, static_cast<std::uint32_t>(created));
  } else {
    platform::storeLe64(value + 16, static_cast<std::uint64_t>(size));
    platform::storeLe64(value + 24, static_cast<std::uint64_t>(created));
  }
}

// --- DataStream ---------------------------------------------------------------------------------------------

template <class T>
bool DataStream<T>::storeHeader() {
  std::uint8_t value[ElementHeader<T>::kValueSize];
  // The count is taken from the slots at the moment of storing, so changes to blocks_ need no
  // bookkeeping of their own. The key is headerKey_, which has to belong to id_ before the first
  // call; create does not fill it.
  header_.blockCount = static_cast<std::uint32_t>(blocks_.size());
  header_.serialize(value);
  filedb::KeyData<T> record(headerKey_, sizeof headerKey_, value, sizeof value);
  return database_->store(record, true);
}

// Makes a record of blockDataSize bytes for the block without passing any value bytes, and notes
// in the slot where its value lies. The bytes follow later through rewriteAt at that address, from
// write or relocate. The slot is the caller's to keep: a new block is pushed to blocks_, a
// relocated one replaces its old slot.
template <class T>
bool DataStream<T>::storeBlock(std::uint32_t block, BlockSlot& slot) {
  unsigned char k[16];
  blockKey(id_, block, k);
  filedb::KeyAddress<T> address(k, sizeof k, header_.blockDataSize);
  if (!database_->store(address, true)) return false;
  // The engine hands back the value's place; should it not, the block is looked up again.
  if (!address.owner) {
    // Built without a length, this key asks for the place of an existing record; the one above,
    // built with a length, makes the record.
    filedb::KeyAddress<T> again(k, sizeof k);
    if (!database_->fetch(again) || !again.owner) return false;
    address.owner = again.owner;
    address.valueAddress = again.valueAddress;
    address.valueLength = again.valueLength;
    address.ownerGeneration = again.ownerGeneration;
  }
  slot.owner = address.owner;
  slot.valueAddress = address.valueAddress;
  // The length is capped at the block data size, so that a longer record cannot widen what write
  // and relocate touch.
  slot.valueLength = std::min(address.valueLength, header_.blockDataSize);
  slot.generation = address.ownerGeneration;
  // The address counts as usable only while its owner is still the database or its current log and
  // the generation matches; otherwise the store is reported as failed.
  slot.filled = ownerOf(slot) != nullptr && slot.generation == slot.owner->generation();
  // Room in the log now; once a commit has moved the block into the database, its next write must relocate it
  // again.
  slot.relocationArmed = database_->log() != nullptr;
  // The record has just been given its room, so the next write can go straight there.
  slot.relocatePending = false;
  return slot.filled;
}

// Stores the header twice: once as a placeholder with no blocks, then with the block size, block
// count 1 and creation time once block 0 exists. A new element thus has size 0 but already one
// block. If any step before the final header fails, id_ returns to 0 and the stream counts as
// closed.
template <class T>
bool DataStream<T>::create(std::uint32_t id, std::uint32_t kind, std::uint32_t blockSizeSetting) {
  // The header first (kind, all else 0), so that a failing block 0 can take it back.
  id_ = id;
  header_ = ElementHeader<T>();
  header_.kind = kind;
  blocks_.clear();
  if (!storeHeader()) {
    id_ = 0;
    return false;
  }
  // A setting of 3000 gives 2048 - 16 = 2032 bytes a block; a setting of 500 is raised to 1024 and
  // gives 1008.
  header_.blockDataSize = blockDataSizeFor(blockSizeSetting);
  BlockSlot slot;
  if (!storeBlock(0, slot)) {
    filedb::BasicKey<T> header(headerKey_, sizeof headerKey_);
    database_->remove(header);
    id_ = 0;
    return false;
  }
  blocks_.push_back(slot);
  header_.size = 0;
  header_.created = static_cast<T>(static_cast<std::uint64_t>(std::time(nullptr)));
  position_ = 0;
  storeHeader();
  return true;
}

// Moves a block to fresh room under the same key: its bytes are read from the old place, the
// record is stored anew, and the bytes are written to the new place. The read has to come first,
// since storeBlock carries no bytes over.
template <class T>
bool DataStream<T>::relocate(std::uint32_t block) {
  BlockSlot& slot = blocks_[block];
  filedb::FileDB<T>* from = ownerOf(slot);
  if (!from) return false;
  const std::uint32_t length = std::min(slot.valueLength, header_.blockDataSize);
  // The engine keeps no scratch room for callers: the block's bytes wait in the stream's own buffer.
  if (relocationBuffer_.size() < length) relocationBuffer_.resize(length);
  std::uint8_t* saved = relocationBuffer_.data();
  if (length != 0 && !from->readAt(slot.valueAddress, length, saved, false)) return false;
  // The new place is collected in a separate slot, so that blocks_ keeps the old one until the
  // bytes have arrived.
  BlockSlot fresh;
  if (!storeBlock(block, fresh)) return false;
  if (length != 0 && !fresh.owner->rewriteAt(fresh.valueAddress, std::min(length, fresh.valueLength), saved))
    return false;
  // The fresh slot has relocatePending off, so further writes to this block do not move it again.
  slot = fresh;
  return true;
}

// Splits the bytes at block borders. With 2032-byte blocks, 100 bytes written at position 2000 end
// at 2100, so two blocks are needed: the first round puts 32 bytes at offset 2000 of block 0, the
// second 68 bytes at offset 0 of block 1. The position advances with each piece, so after a
// failure it stands behind the last byte written.
template <class T>
std::uint32_t DataStream<T>::write(const void* buffer, std::uint32_t count) {
  if (!isOpen() || !buffer || count == 0 || mode_ == kModeRead) return 0;
  const T end = static_cast<T>(position_ + count);  // wraps at 2^32 in the 32-bit variant
  // The header follows the bytes: stored before them, it would be a change of bytes on disk between the new
  // blocks' records and their bytes, and the engine would have to write the new records out first.
  const bool grows = end > header_.size;
  if (grows && !resizeBlocks(end)) return 0;
  const std::uint64_t d = header_.blockDataSize;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    std::uint64_t block = static_cast<std::uint64_t>(position_) / d;
    std::uint32_t offset = static_cast<std::uint32_t>(static_cast<std::uint64_t>(position_) % d);
    std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(d - offset, count - done));
    // A wrapped end leaves blocks the element does not have: the write stops there.
    if (block >= blocks_.size()) break;
    const auto b = static_cast<std::uint32_t>(block);
    if (!validAddress(b)) break;
    if (blocks_[b].relocatePending && !relocate(b)) break;
    // Relocation replaces the slot, so the address is checked again and the reference to the slot
    // is taken only after that.
    if (!validAddress(b)) break;
    const BlockSlot& slot = blocks_[b];
    if (static_cast<std::uint64_t>(offset) + chunk > slot.valueLength) break;
    if (!slot.owner->rewriteAt(static_cast<T>(slot.valueAddress + offset), chunk, in + done)) break;
    done += chunk;
    position_ = static_cast<T>(position_ + chunk);
  }
  // This is reached after an early break too, so the stored block count matches the records
  // resizeBlocks has made. A write inside the existing size leaves the header record alone.
  if (grows) storeHeader();
  return done;
}

// The header is stored after the blocks have been added or removed, so that its count describes
// the finished state. A position beyond the new size is pulled back to it.
template <class T>
bool DataStream<T>::setSize(T size) {
  if (!resizeBlocks(size)) return false;
  storeHeader();
  return true;
}

// Changes the block records and the header in memory; on success the caller stores the header,
// which lets write put its bytes in between. Blocks stay numbered from 0 without gaps, as they are
// added and removed at the end only.
template <class T>
bool DataStream<T>::resizeBlocks(T size) {
  if (!isOpen() || mode_ == kModeRead) return false;
  const std::uint64_t d = header_.blockDataSize;
  // Rounds up to whole blocks, in 64 bits so that a 32-bit size cannot wrap. With 2032-byte
  // blocks, size 2032 needs one block, 2033 needs two and 0 needs none.
  const std::uint64_t wanted = (static_cast<std::uint64_t>(size) + d - 1) / d;
  // Block numbers and the header's block count are 32 bits wide.
  if (wanted > 0xFFFFFFFFu) return false;
  if (wanted > blocks_.size()) {
    // Room grows by half at least: a stream written in many small pieces must not move its slots every time.
    const std::size_t grown = blocks_.capacity() + blocks_.capacity() / 2;
    // With room for 100 slots and 101 wanted, 150 are reserved; a large jump gets exactly what it
    // asks for.
    if (wanted > blocks_.capacity()) blocks_.reserve(std::max(static_cast<std::size_t>(wanted), grown));
    while (blocks_.size() < wanted) {
      BlockSlot slot;
      if (!storeBlock(static_cast<std::uint32_t>(blocks_.size()), slot)) {
        // The blocks made so far are kept and counted in the stored header, while the size stays
        // the old one. A later erase therefore still finds them.
        storeHeader();
        return false;
      }
      blocks_.push_back(slot);
    }
  } else {
    while (blocks_.size() > wanted) {
      unsigned char k[16];
      blockKey(id_, static_cast<std::uint32_t>(blocks_.size() - 1), k);
      filedb::BasicKey<T> block(k, sizeof k);
      database_->remove(block);
      blocks_.pop_back();
    }
  }
  // When growing, this leaves the position alone unless it already lay beyond the new size.
  position_ = std::min(position_, size);
  header_.size = size;
  return true;
}

// Goes on after a failed removal, so that as many records as possible disappear, and reports
// whether all of them did. The mode is not checked: destroyAt opens its element with mode 1 and
// erases it through this method.
template <class T>
bool DataStream<T>::erase() {
  if (!isOpen()) return false;
  filedb::BasicKey<T> header(headerKey_, sizeof headerKey_);
  bool ok = database_->remove(header);
  for (std::uint32_t i = 0; i < blocks_.size(); ++i) {
    unsigned char k[16];
    blockKey(id_, i, k);
    filedb::BasicKey<T> block(k, sizeof k);
    // The removal stands on the left of the && so that it runs even when an earlier one has
    // failed.
    ok = database_->remove(block) && ok;
  }
  blocks_.clear();
  header_.blockCount = 0;
  id_ = 0;
  return ok;
}

// --- DirectoryStream ----------------------------------------------------------------------------------------

template <class T>
bool DirectoryStream<T>::writable() const {
  // The root must be fully open here; the looser isOpenForDirectories, which also holds while the
  // root is being opened, is not enough for a change.
  return root_ && root_->isOpen() && content_ && content_->isOpen() && mode_ != kModeRead;
}

// Fills the 40 bytes in memory: identifier at 0, kind at 4, name from 8. Clearing them first
// removes the tail of a longer former name, as when "abcdef" becomes "xy". Nothing reaches the
// file until writeEntry.
template <class T>
void DirectoryStream<T>::setEntry(std::uint32_t e, std::uint32_t id, std::uint32_t kind, const std::u16string& name) {
  std::uint8_t* entry = &entries_[static_cast<std::size_t>(e) * kEntrySize];
  std::memset(entry, 0, kEntrySize);
  platform::storeLe32(entry, id);
  platform::storeLe32(entry + 4, kind);
  for (std::size_t i = 0; i < name.size() && i < kMaxNameUnits; ++i)
    entry[8 + i] = static_cast<std::uint8_t>(name[i] <= 0xFF ? name[i] : 0);
}

// The entry must already be counted, which is why addEntry raises count_ before calling this.
// Entry 3 goes to byte 120; if the content is shorter than that, it is first extended to that
// point, and the write then adds the entry's own 40 bytes.
template <class T>
bool DirectoryStream<T>::writeEntry(std::uint32_t e) {
  if (!content_ || !content_->isOpen() || mode_ == kModeRead || e >= count_) return false;
  const T at = static_cast<T>(static_cast<std::uint64_t>(e) * kEntrySize);
  // A directory opened with mode 2 is written front to back only: an entry before the current
  // position is refused.
  if (at < content_->position() && mode_ == kModeWrite) return false;
  if (at > content_->size() && !content_->setSize(at)) return false;
  content_->setPosition(at);
  return content_->write(&entries_[static_cast<std::size_t>(e) * kEntrySize], kEntrySize) == kEntrySize;
}

// The new entry's number is the old count. Array, count and index are brought up to date before
// the entry is written to the content.
template <class T>
std::uint32_t DirectoryStream<T>::addEntry(std::uint32_t id, std::uint32_t kind, const std::u16string& name) {
  const std::uint32_t e = count_;
  entries_.resize(static_cast<std::size_t>(e + 1) * kEntrySize);
  ++count_;
  setEntry(e, id, kind, name);
  // The index key is made from the name as read back from the entry, the same source removeEntry
  // and renameEntry use when they erase the key.
  index_[platform::lowerAscii(entryName(e))] = e;
  writeEntry(e);
  return e;
}

// Keeps the array free of gaps at the price of its order. Removing entry 1 of 5 copies entry 4 to
// place 1, points its index key there and cuts the content to 160 bytes. Entry numbers a caller
// got earlier may therefore mean another entry, or none, after this call.
template <class T>
bool DirectoryStream<T>::removeEntry(std::uint32_t e) {
  if (e >= count_) return false;
  // The old name has to leave the index before the last entry is copied over its bytes.
  index_.erase(platform::lowerAscii(entryName(e)));
  const std::uint32_t last = count_ - 1;
  bool ok = true;
  if (e != last) {
    std::memcpy(&entries_[static_cast<std::size_t>(e) * kEntrySize],
                &entries_[static_cast<std::size_t>(last) * kEntrySize], kEntrySize);
    index_[platform::lowerAscii(entryName(e))] = e;
    ok = writeEntry(e);
  }
  entries_.resize(static_cast<std::size_t>(last) * kEntrySize);
  count_ = last;
  if (content_ && content_->isOpen()) ok = content_->setSize(static_cast<T>(std::uint64_t(count_) * kEntrySize)) && ok;
  return ok;
}

template <class T>
bool DirectoryStream<T>::renameEntry(const std::u16string& oldName, const std::u16string& newName) {
  const std::int32_t e = find(oldName);
  if (e < 0 || !storableName(newName)) return false;
  const auto n = static_cast<std::uint32_t>(e);
  index_.erase(platform::lowerAscii(entryName(n)));
  // The identifier and kind are read as arguments, before setEntry clears the entry they come
  // from. The element's own records are keyed by identifier, so a rename does not touch them.
  setEntry(n, entryIdentifier(n), entryKind(n), newName);
  index_[platform::lowerAscii(newName)] = n;
  return writeEntry(n);
}

// An existing stream keeps its identifier and entry and is cut to size 0. A new one gets its
// identifier first, then its entry, then its records. The checks come before newId, so a refused
// name uses up no identifier.
template <class T>
std::unique_ptr<DataStream<T>> DirectoryStream<T>::createStream(const std::u16string& name, std::uint32_t mode) {
  if (!storableName(name) || !writable()) return nullptr;
  const std::int32_t existing = find(name);
  if (existing >= 0) {
    std::unique_ptr<DataStream<T>> s = openStream(name, mode);
    if (!s || !s->setSize(0)) return nullptr;
    return s;
  }
  const std::uint32_t id = root_->newId();
  if (id == 0) return nullptr;
  const std::uint32_t e = addEntry(id, kKindStream, name);
  auto stream = std::make_unique<DataStream<T>>(root_->database());
  if (!stream->open(id, kKindStream, mode, root_->blockSizeSetting())) {
    // An entry for an element that could not be made would lead nowhere: it is taken back.
    removeEntry(e);
    return nullptr;
  }
  return stream;
}

// In contrast to createStream, an existing name is refused here rather than emptied.
template <class T>
bool DirectoryStream<T>::createDirectory(const std::u16string& name, std::uint32_t mode, DirectoryStream& target) {
  if (!storableName(name) || !writable() || find(name) >= 0) return false;
  const std::uint32_t id = root_->newId();
  if (id == 0) return false;
  const std::uint32_t e = addEntry(id, kKindDirectory, name);
  // The target needs its root and mode before open, which takes no mode of its own.
  target.attach(root_, mode);
  if (target.open(id)) return true;
  removeEntry(e);
  return false;
}

template <class T>
bool DirectoryStream<T>::destroyElement(const std::u16string& name) {
  return destroyAt(name, 0);
}

// Works from the bottom up: the children of a directory go first, then the element's records, then
// its entry here. The entry goes last, so a failure on the way leaves the element's name in place.
template <class T>
bool DirectoryStream<T>::destroyAt(const std::u16string& name, int depth) {
  const std::int32_t found = find(name);
  // A damaged file may hold a directory inside itself: the depth keeps the walk finite.
  if (found < 0 || !writable() || depth > kMaxCopyDepth) return false;
  const auto e = static_cast<std::uint32_t>(found);
  const std::uint32_t id = entryIdentifier(e);
  const std::uint32_t kind = entryKind(e);
  if (kind == kKindDirectory) {
    DirectoryStream<T> sub;
    if (openDirectory(name, kModeReadWrite, sub)) {
      // Taking the last child each time means that removeEntry has no entry to move, and each
      // success lowers the count by one, so the loop ends.
      while (sub.count() > 0) {
        if (!sub.destroyAt(sub.entryName(sub.count() - 1), depth + 1)) return false;
      }
    }
  }
  // The element is opened only now because emptying a directory shrinks its content: the header
  // read here has the block count left after that.
  DataStream<T> element(root_->database());
  if (!element.open(id, kind, kModeRead, root_->blockSizeSetting()) || !element.erase()) return false;
  return removeEntry(e);
}

// The source is opened before the target is created, so a missing source leaves no empty stream
// behind. A 10000-byte stream passes as 4096, 4096 and 1808 bytes; the next read returns 0 and
// ends the loop. After a failed write the target keeps what it has received.
template <class T>
template <class U>
bool DirectoryStream<T>::copyStream(const std::u16string& name, DirectoryStream<U>& destination,
                                    const std::u16string& newName) {
  std::unique_ptr<DataStream<T>> from = openStream(name, kModeRead);
  if (!from) return false;
  std::unique_ptr<DataStream<U>> to = destination.createStream(newName, kModeWrite);
  if (!to) return false;
  std::uint8_t chunk[kCopyChunk];
  for (;;) {
    const std::uint32_t got = from->read(chunk, sizeof chunk);
    if (got == 0) break;
    if (to->write(chunk, got) != got) return false;
  }
  // A source that ends short of its size failed to read.
  return static_cast<std::uint64_t>(from->position()) == static_cast<std::uint64_t>(from->size());
}

// Copies into an existing directory of the new name, merging the two: streams of the same name are
// replaced, other entries stay. The first child that fails ends the copy, and the children copied
// before it remain in the destination.
template <class T>
template <class U>
bool DirectoryStream<T>::copyDirectory(const std::u16string& name, DirectoryStream<U>& destination,
                                       const std::u16string& newName, int depth) {
  if (depth > kMaxCopyDepth) return false;
  DirectoryStream<T> from;
  if (!openDirectory(name, kModeRead, from)) return false;
  DirectoryStream<U> to;
  if (destination.find(newName) >= 0) {
    if (!destination.openDirectory(newName, kModeReadWrite, to)) return false;
  } else if (!destination.createDirectory(newName, kModeReadWrite, to)) {
    return false;
  }
  for (std::uint32_t e = 0; e < from.count(); ++e) {
    const std::u16string child = from.entryName(e);
    if (child.size() > kMaxNameUnits || !from.moveOrCopy(child, to, child, true, depth + 1)) return false;
  }
  return true;
}

// moveOrCopy asks this before moving or copying into another directory. Take A with identifier 5,
// holding B with identifier 7: for a move of A into B, entry A does not match 7, but the walk
// opens A, finds B and answers yes, so the move is refused.
template <class T>
bool DirectoryStream<T>::holdsDirectory(std::uint32_t e, std::uint32_t id, int depth) const {
  if (entryIdentifier(e) == id) return true;
  // A stream with another identifier answers no; past the depth limit the answer is yes for either
  // kind, which makes the caller refuse.
  if (entryKind(e) != kKindDirectory || depth > kMaxCopyDepth) return depth > kMaxCopyDepth;
  DirectoryStream<T> sub;
  // openDirectory is not const, hence the cast; the directory is opened for reading only.
  if (!const_cast<DirectoryStream*>(this)->openDirectory(entryName(e), kModeRead, sub)) return false;
  for (std::uint32_t k = 0; k < sub.count(); ++k)
    if (sub.holdsDirectory(k, id, depth + 1)) return true;
  return false;
}

template <class T>
template <class U>
bool DirectoryStream<T>::moveOrCopy(const std::u16string& name, DirectoryStream<U>& destination,
                                    const std::u16string& newName, bool copy, int depth) {
  const std::int32_t found = find(name);
  if (found < 0 || !storableName(newName)) return false;
  const auto e = static_cast<std::uint32_t>(found);
  // A directory moved or copied into itself or below itself would hang from nowhere or never end.
  // A copy onto itself would empty its own source before reading it.
  if constexpr (std::is_same_v<T, U>) {
    // Identifiers are unique within one file only, so they are compared only when both sides share
    // a root. The walk covers the whole subtree at once, so the nested calls of a copy, at depth 1
    // and more, skip it.
    if (depth == 0 && destination.root() == root_ && destination.content_ &&
        holdsDirectory(e, destination.content_->identifier(), 0))
      return false;
    // Comparing entry numbers instead of names also catches a copy of "Data" to "DATA" in the same
    // directory, as both names lead to the same entry.
    if (copy && destination.root() == root_ && destination.content_ && content_ &&
        destination.content_->identifier() == content_->identifier() && destination.find(newName) == found)
      return false;
  }
  if (!copy) {
    // Only records of one file can change directories without being copied.
    if constexpr (!std::is_same_v<T, U>) {
      return false;
    } else {
      if (destination.root() != root_ || !writable() || !destination.writable()) return false;
      // Two directory objects can be open on the same element, so identifiers are compared, not
      // the objects.
      if (destination.content_ && content_ && destination.content_->identifier() == content_->identifier()) {
        // A new name that differs only in case is the same name: renaming in place is allowed.
        const std::int32_t other = find(newName);
        if (other >= 0 && other != found) return false;
        return renameEntry(name, newName);
      }
      // A move does not replace an element at the destination, whereas a copy does overwrite a
      // stream there.
      if (destination.find(newName) >= 0) return false;
      // Both values are read before removeEntry, which overwrites or drops the entry. Only the
      // entry changes directories: header and blocks stay under the same identifier, so a move
      // costs the same for any size.
      const std::uint32_t id = entryIdentifier(e);
      const std::uint32_t kind = entryKind(e);
      if (!removeEntry(e)) return false;
      destination.addEntry(id, kind, newName);
      return true;
    }
  }
  return entryKind(e) == kKindDirectory ? copyDirectory(name, destination, newName, depth)
                                        : copyStream(name, destination, newName);
}

// Starts at depth 0, the level at which moveOrCopy checks for a directory going into itself.
template <class T>
template <class U>
bool DirectoryStream<T>::moveElement(const std::u16string& name, DirectoryStream<U>& destination,
                                     const std::u16string& newName, bool copy) {
  return moveOrCopy(name, destination, newName, copy, 0);
}

// --- RootDirectoryStream ------------------------------------------------------------------------------------

template <class T>
bool RootDirectoryStream<T>::storeRootRecord() {
  // The record is 8 bytes in both variants: the block size setting at 0, the last identifier at 4.
  std::uint8_t value[8];
  platform::storeLe32(value, blockSizeSetting_);
  platform::storeLe32(value + 4, lastIdentifier_);
  filedb::KeyData<T> record(kRootKey, sizeof kRootKey, value, sizeof value);
  return database_.store(record, true);
}

// In a new file the counter starts at the root's identifier 1, so the first call gives 2.
template <class T>
std::uint32_t RootDirectoryStream<T>::newId() {
  if (!open_ && !opening_) return 0;
  // One more step would wrap to 0, which stands for failure here and for a closed stream in
  // DataStream.
  if (lastIdentifier_ == 0xFFFFFFFFu) return 0;
  // The counter stays advanced even when the record cannot be stored, so that no identifier is handed out twice.
  ++lastIdentifier_;
  return storeRootRecord() ? lastIdentifier_ : 0;
}

template <class T>
bool RootDirectoryStream<T>::create(const std::u16string& path, std::uint32_t blockSizeSetting, bool useLog) {
  if (open_ || database_.isOpen()) return false;
  if (!database_.open(path, filedb::CreateNew, useLog)) return false;
  blockSizeSetting_ = blockSizeSetting;
  lastIdentifier_ = kRootIdentifier;
  // Mode 3 lets the following open create the root directory's element, which does not exist yet
  // in a new file.
  this->attach(this, kModeReadWrite);
  // The root directory is opened before open_ can be set; this flag lets isOpenForDirectories
  // answer yes in the meantime.
  opening_ = true;
  // The empty container is committed at once: a revert before the first commit goes back to it, not to a file
  // without a root.
  bool made = storeRootRecord() && DirectoryStream<T>::open(kRootIdentifier) && (!useLog || database_.commit());
  opening_ = false;
  open_ = made;
  if (!open_) {
    // The content stream holds a pointer to the database, so it is dropped before the database is
    // closed.
    this->content_.reset();
    database_.close(false);
  }
  return open_;
}

// If loading fails, the root stays closed and refuses further changes. Other directory objects
// keep the entries they read earlier, since the root holds no list of them.
template <class T>
bool RootDirectoryStream<T>::reload() {
  if (!open_) return false;
  open_ = false;
  open_ = loadRoot();
  return open_;
}

// The header declares these classes as extern templates, so the members defined here have to be
// instantiated by name. A member added to this file needs a line in this list, or its users fail
// to link. copyStream, copyDirectory and moveOrCopy need none, because moveElement brings them in.
#define VANTO_PORTABLE_WRITE_MEMBERS(T)                                                                            \
  template void ElementHeader<T>::serialize(std::uint8_t*) const;                                                  \
  template bool DataStream<T>::storeHeader();                                                                      \
  template bool DataStream<T>::storeBlock(std::uint32_t, BlockSlot&);                                              \
  template bool DataStream<T>::create(std::uint32_t, std::uint32_t, std::uint32_t);                                \
  template bool DataStream<T>::relocate(std::uint32_t);                                                            \
  template std::uint32_t DataStream<T>::write(const void*, std::uint32_t);                                         \
  template bool DataStream<T>::setSize(T);                                                                         \
  template bool DataStream<T>::resizeBlocks(T);                                                                    \
  template bool DataStream<T>::erase();                                                                            \
  template bool DirectoryStream<T>::writable() const;                                                              \
  template void DirectoryStream<T>::setEntry(std::uint32_t, std::uint32_t, std::uint32_t, const std::u16string&); \
  template bool DirectoryStream<T>::writeEntry(std::uint32_t);                                                     \
  template std::uint32_t DirectoryStream<T>::addEntry(std::uint32_t, std::uint32_t, const std::u16string&);        \
  template bool DirectoryStream<T>::removeEntry(std::uint32_t);                                                    \
  template bool DirectoryStream<T>::renameEntry(const std::u16string&, const std::u16string&);                     \
  template std::unique_ptr<DataStream<T>> DirectoryStream<T>::createStream(const std::u16string&, std::uint32_t);  \
  template bool DirectoryStream<T>::createDirectory(const std::u16string&, std::uint32_t, DirectoryStream&);       \
  template bool DirectoryStream<T>::destroyElement(const std::u16string&);                                         \
  template bool DirectoryStream<T>::destroyAt(const std::u16string&, int);                                         \
  template bool DirectoryStream<T>::holdsDirectory(std::uint32_t, std::uint32_t, int) const;                       \
  template bool DirectoryStream<T>::moveElement(const std::u16string&, DirectoryStream<std::uint32_t>&,            \
                                                const std::u16string&, bool);                                      \
  template bool DirectoryStream<T>::moveElement(const std::u16string&, DirectoryStream<std::uint64_t>&,            \
                                                const std::u16string&, bool);                                      \
  template bool RootDirectoryStream<T>::storeRootRecord();                                                         \
  template std::uint32_t RootDirectoryStream<T>::newId();                                                          \
  template bool RootDirectoryStream<T>::create(const std::u16string&, std::uint32_t, bool);                        \
  template bool RootDirectoryStream<T>::reload();

// With two destination types listed for each variant, moveElement exists for all four pairings of
// source and destination.
VANTO_PORTABLE_WRITE_MEMBERS(std::uint32_t)
VANTO_PORTABLE_WRITE_MEMBERS(std::uint64_t)
#undef VANTO_PORTABLE_WRITE_MEMBERS

}  // namespace vanto::storage::portable
