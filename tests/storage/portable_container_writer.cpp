/*
 * Turns a tree in memory into a finished container file. writePortableContainer creates the
 * database and hands it to a Writer, whose directory method numbers the children, writes the
 * directory itself through element and then descends into them. Header records go through
 * storeRecord, while a block is first reserved and then filled at the address obtained. Failures
 * collect in Writer::ok, which is combined with the result of closing at the end. The root record
 * needs the last identifier given out and therefore follows the tree; the afterwards hook runs
 * after that, while the database is still open.
 */
#include "portable_container_writer.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "storage/portable_records.h"

namespace vanto::storage::testing {
namespace {

template <class T>
struct Writer {
  filedb::FileDB<T>& db;
  const PortableOptions& options;
  // Starts at the root's own identifier, so the first child gets 2. After the walk it is the
  // highest one in use.
  std::uint32_t lastId = 1;
  bool ok = true;

  void element(std::uint32_t id, std::uint32_t kind, const std::vector<unsigned char>& content) {
    const std::uint32_t d = portable::blockDataSizeFor(options.blockSizeSetting);
    // Rounds up: 5000 bytes with d = 2032 give 7031 / 2032 = 3 blocks.
    std::uint32_t count = static_cast<std::uint32_t>((content.size() + d - 1) / d);
    if (count == 0) count = 1;  // a fresh empty element has one block
    unsigned char key[16];
    portable::headerKey(id, key);
    ok = ok && storeRecord(db, key, headerValue<T>(kind, d, count, content.size(), options.created));
    std::vector<unsigned char> block(d);
    for (std::uint32_t i = 0; i < count; ++i) {
      portable::blockKey(id, i, key);
      filedb::KeyAddress<T> address(key, 16, d);
      // The store reserves d bytes and sets valueAddress, which writeAt needs below. After a
      // failed store there is no address to write to, so the element is abandoned.
      if (!db.store(address, true)) {
        ok = false;
        return;
      }
      // The buffer is shared by all blocks of the element; without clearing, the tail of a short
      // last block would repeat bytes of the one before.
      std::fill(block.begin(), block.end(), 0);
      std::size_t from = static_cast<std::size_t>(i) * d;
      // The inner min keeps the unsigned subtraction from wrapping. For 5000 bytes, block 2 starts
      // at 4064 and takes 936; empty content takes 0.
      std::size_t n = std::min<std::size_t>(d, content.size() - std::min(content.size(), from));
      std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(from), n, block.begin());
      ok = ok && db.writeAt(address.valueAddress, d, block.data());
    }
  }

  void directory(std::uint32_t id, const Node& node) {
    std::vector<unsigned char> entries;
    std::vector<std::pair<std::uint32_t, const Node*>> children;
    for (const Node& c : node.children) {
      // Siblings are numbered together before any of their own children: in the sample tree Dir is
      // 9, its children are 10 and 11, and Deepest is 12.
      std::uint32_t childId = ++lastId;
      children.emplace_back(childId, &c);
      unsigned char e[40] = {};
      platform::storeLe32(e, childId);
      platform::storeLe32(e + 4, c.storage ? portable::kKindDirectory : portable::kKindStream);
      // One byte is stored per unit, the low one. A name of 31 units leaves a closing zero in the
      // 32-byte field, one of 32 leaves none.
      for (std::size_t k = 0; k < c.name.size() && k < 32; ++k) e[8 + k] = static_cast<unsigned char>(c.name[k]);
      entries.insert(entries.end(), e, e + 40);
    }
    element(id, portable::kKindDirectory, entries);
    for (auto& [childId, c] : children) {
      if (c->storage) directory(childId, *c);
      else element(childId, portable::kKindStream, c->data);
    }
  }
};

}  // namespace

template <class T>
bool storeRecord(filedb::FileDB<T>& db, const unsigned char key[16], const std::vector<unsigned char>& value) {
  filedb::KeyData<T> k(key, 16, value.data(), static_cast<std::uint32_t>(value.size()));
  return db.store(k, true);
}

template <class T>
std::vector<unsigned char> headerValue(std::uint32_t kind, std::uint32_t d, std::uint32_t count, std::uint64_t size,
                                       std::int64_t created) {
  // The 64-bit layout keeps bytes 12 to 15 zero, so that its two 8-byte fields start at 16 and 24.
  std::vector<unsigned char> v(sizeof(T) == 4 ? 20 : 32, 0);
  platform::storeLe32(v.data(), kind);
  platform::storeLe32(v.data() + 4, d);
  platform::storeLe32(v.data() + 8, count);
  if (sizeof(T) == 4) {
    platform::storeLe32(v.data() + 12, static_cast<std::uint32_t>(size));
    platform::storeLe32(v.data() + 16, static_cast<std::uint32_t>(created));
  } else {
    platform::storeLe64(v.data() + 16, size);
    platform::storeLe64(v.data() + 24, static_cast<std::uint64_t>(created));
  }
  return v;
}

template <class T>
bool writePortableContainer(const std::u16string& path, const Node& tree, const PortableOptions& options) {
  filedb::FileDB<T> db(4096);
  if (!db.open(path, filedb::CreateAlways, false)) return false;
  Writer<T> w{db, options};
  w.directory(portable::kRootIdentifier, tree);
  std::vector<unsigned char> root(8);
  platform::storeLe32(root.data(), options.blockSizeSetting);
  platform::storeLe32(root.data() + 4, w.lastId);
  w.ok = w.ok && storeRecord(db, portable::kRootKey, root);
  if (options.afterwards) options.afterwards(&db);
  // close comes first in the condition, so the file is closed even when an earlier store failed.
  return db.close(true) && w.ok;
}

// The templates are defined in this source file, so other files can link only against the variants
// instantiated here.
template bool writePortableContainer<std::uint32_t>(const std::u16string&, const Node&, const PortableOptions&);
template bool writePortableContainer<std::uint64_t>(const std::u16string&, const Node&, const PortableOptions&);
template bool storeRecord<std::uint32_t>(filedb::FileDB<std::uint32_t>&, const unsigned char*,
                                         const std::vector<unsigned char>&);
template bool storeRecord<std::uint64_t>(filedb::FileDB<std::uint64_t>&, const unsigned char*,
                                         const std::vector<unsigned char>&);
template std::vector<unsigned char> headerValue<std::uint32_t>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                               std::uint64_t, std::int64_t);
template std::vector<unsigned char> headerValue<std::uint64_t>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                               std::uint64_t, std::int64_t);

}  // namespace vanto::storage::testing
