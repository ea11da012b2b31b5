/*
 * Turns an in-memory tree of storages and streams into the bytes of a compound file, version 3 or
 * 4. The tree is first flattened into directory entries whose positions become their entry
 * numbers. Stream sizes then fix how many sectors each part needs, sectors are handed out in one
 * consecutive run, and only then is the buffer allocated and filled. The resulting layout can be
 * returned, and the offset helpers turn it back into byte positions so that a caller can patch
 * chosen fields.
 */
#include "compound_file_writer.h"

#include <algorithm>
#include <cstring>

#include "storage/compound_file_reader.h"
#include "platform/byte_order.h"

namespace vanto::storage::testing {
namespace {

// kFree also serves as the "no entry" value in the directory's left, right and child links.
constexpr std::uint32_t kFree = 0xFFFFFFFFu, kEnd = 0xFFFFFFFEu, kFatSect = 0xFFFFFFFDu, kDifSect = 0xFFFFFFFCu;

// One directory entry in the making. Links are indexes into the flat vector, and node borrows from
// the caller's tree, which must stay in place while entries are in use.
struct Flat {
  const Node* node;
  std::uint32_t left = kFree, right = kFree, child = kFree;
  std::uint32_t start = kEnd;
  std::uint64_t size = 0;
};

// Builds a balanced search tree over sorted children; returns its root entry.
std::uint32_t balance(std::vector<Flat>& flat, const std::vector<std::uint32_t>& sorted, std::size_t lo,
                      std::size_t hi) {
  if (lo >= hi) return kFree;
  // With an even count the extra entry goes left: two names give the second as root and the first
  // as its left child.
  std::size_t mid = (lo + hi) / 2;
  std::uint32_t e = sorted[mid];
  flat[e].left = balance(flat, sorted, lo, mid);
  flat[e].right = balance(flat, sorted, mid + 1, hi);
  return e;
}

// Numbers entries parent first, depth first: a root holding Sub (with Small inside) and then Big
// gives root 0, Sub 1, Small 2, Big 3. Entries are reached by index because the recursion grows
// the vector and may move them.
std::uint32_t addStorage(std::vector<Flat>& flat, const Node& node) {
  std::uint32_t self = static_cast<std::uint32_t>(flat.size());
  flat.push_back(Flat{&node});
  std::vector<std::uint32_t> kids;
  for (const Node& c : node.children) {
    if (c.storage) {
      kids.push_back(addStorage(flat, c));
    } else {
      kids.push_back(static_cast<std::uint32_t>(flat.size()));
      flat.push_back(Flat{&c});
    }
  }
  std::sort(kids.begin(), kids.end(),
            [&](std::uint32_t a, std::uint32_t b) { return nameLess(flat[a].node->name, flat[b].node->name); });
  flat[self].child = balance(flat, kids, 0, kids.size());
  return self;
}

}  // namespace

// Length decides before content, so "Y" sorts before "ab". Names differing only in case compare as
// equivalent, neither being less.
bool nameLess(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = cfb::upperCaseUnit(a[i]), y = cfb::upperCaseUnit(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

std::uint64_t sectorOffset(const Layout& layout, std::uint32_t sector) {
  // The header fills the place of one whole sector, so sector 0 starts at byte 512 in version 3
  // and at 4096 in version 4.
  return (static_cast<std::uint64_t>(sector) + 1) * layout.sectorSize;
}

// Relies on the directory sectors being consecutive, as the writer lays them out. In version 3 a
// sector holds 4 entries, so entry 5 is at byte 128 of the second directory sector.
std::uint64_t directoryEntryOffset(const Layout& layout, std::uint32_t i) {
  std::uint32_t perSector = layout.sectorSize / 128;
  return sectorOffset(layout, layout.directoryStart + i / perSector) + (i % perSector) * 128;
}

std::vector<unsigned char> writeCompoundFile(const Node& root, int version, Layout* layoutOut) {
  const std::uint32_t ss = version == 4 ? 4096 : 512;
  const std::uint32_t perSector = ss / 4;
  std::vector<Flat> flat;
  addStorage(flat, root);

  // Mini stream and big streams.
  std::vector<unsigned char> mini;
  std::vector<std::uint32_t> miniFat;
  std::uint64_t bigSectors = 0;
  for (Flat& f : flat) {
    if (f.node->storage) continue;
    f.size = f.node->data.size();
    // An empty stream takes no sector and keeps kEnd as its start.
    if (f.size == 0) continue;
    if (f.size < 4096) {
      std::uint32_t first = static_cast<std::uint32_t>(mini.size() / 64);
      std::uint32_t count = static_cast<std::uint32_t>((f.size + 63) / 64);
      f.start = first;
      for (std::uint32_t i = 0; i < count; ++i) miniFat.push_back(i + 1 < count ? first + i + 1 : kEnd);
      mini.insert(mini.end(), f.node->data.begin(), f.node->data.end());
      // Padding to whole 64-byte units keeps the next stream's first unit exact: 100 bytes take 2
      // units, leaving 28 zero bytes.
      mini.resize(static_cast<std::size_t>(first + count) * 64, 0);
    } else {
      bigSectors += (f.size + ss - 1) / ss;
    }
  }
  const std::uint32_t dirSectors = static_cast<std::uint32_t>((flat.size() * 128 + ss - 1) / ss);
  const std::uint32_t miniFatSectors = static_cast<std::uint32_t>((miniFat.size() * 4 + ss - 1) / ss);
  const std::uint32_t miniSectors = static_cast<std::uint32_t>((mini.size() + ss - 1) / ss);
  const std::uint64_t others = dirSectors + miniFatSectors + miniSectors + bigSectors;
  // The FAT also has to cover its own sectors and the DIFAT's, so its size is found by growing it
  // until it fits. With 128 slots per sector, 127 other sectors need one FAT sector, but 128 need
  // two.
  std::uint32_t fatCount = 1, difatCount = 0;
  for (;;) {
    // The last slot of a DIFAT sector links to the next one, leaving perSector - 1 for FAT sector
    // numbers. In version 3, 236 FAT sectors need one DIFAT sector and 237 need two.
    difatCount = fatCount > 109 ? (fatCount - 109 + perSector - 2) / (perSector - 1) : 0;
    if (static_cast<std::uint64_t>(fatCount) * perSector >= others + fatCount + difatCount) break;
    ++fatCount;
  }
  const std::uint32_t total = static_cast<std::uint32_t>(others + fatCount + difatCount);
  std::vector<std::uint32_t> fat(static_cast<std::size_t>(fatCount) * perSector, kFree);
  std::uint32_t next = 0;
  // Takes the next count sectors and links them in order; a count of zero takes nothing and yields
  // kEnd.
  auto chain = [&](std::uint32_t count) {
    std::uint32_t first = next;
    for (std::uint32_t i = 0; i < count; ++i) fat[next + i] = i + 1 < count ? next + i + 1 : kEnd;
    next += count;
    return count ? first : kEnd;
  };
  const std::uint32_t fatStart = next;
  for (std::uint32_t i = 0; i < fatCount; ++i) fat[next++] = kFatSect;
  const std::uint32_t difatStart = next;
  for (std::uint32_t i = 0; i < difatCount; ++i) fat[next++] = kDifSect;
  const std::uint32_t dirStart = chain(dirSectors);
  const std::uint32_t miniFatStart = chain(miniFatSectors);
  const std::uint32_t miniStart = chain(miniSectors);
  for (Flat& f : flat)
    if (!f.node->storage && f.size >= 4096) f.start = chain(static_cast<std::uint32_t>((f.size + ss - 1) / ss));
  // The root entry's start and size describe the mini stream, which holds the streams below 4096
  // bytes.
  flat[0].start = mini.empty() ? kEnd : miniStart;
  flat[0].size = mini.size();

  std::vector<unsigned char> out(static_cast<std::size_t>(total + 1) * ss, 0);
  unsigned char* h = out.data();
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(h, sig, 8);
  platform::storeLe16(h + 0x18, 0x3E);
  platform::storeLe16(h + 0x1A, static_cast<std::uint16_t>(version));
  platform::storeLe16(h + 0x1C, 0xFFFE);
  platform::storeLe16(h + 0x1E, version == 4 ? 12 : 9);
  platform::storeLe16(h + 0x20, 6);
  platform::storeLe32(h + 0x28, version == 4 ? dirSectors : 0);
  platform::storeLe32(h + 0x2C, fatCount);
  platform::storeLe32(h + 0x30, dirStart);
  // This cutoff must agree with the 4096 tests that choose between mini and ordinary sectors, or a
  // reader would follow the wrong table.
  platform::storeLe32(h + 0x38, 4096);
  platform::storeLe32(h + 0x3C, miniFatSectors ? miniFatStart : kEnd);
  platform::storeLe32(h + 0x40, miniFatSectors);
  platform::storeLe32(h + 0x44, difatCount ? difatStart : kEnd);
  platform::storeLe32(h + 0x48, difatCount);
  for (std::uint32_t i = 0; i < 109; ++i) platform::storeLe32(h + 0x4C + 4 * i, i < fatCount ? fatStart + i : kFree);
  auto sector = [&](std::uint32_t s) { return out.data() + static_cast<std::size_t>(s + 1) * ss; };
  for (std::uint32_t d = 0; d < difatCount; ++d) {
    unsigned char* p = sector(difatStart + d);
    for (std::uint32_t i = 0; i < perSector - 1; ++i) {
      // The header lists the first 109 FAT sectors, so numbering continues from there: in version
      // 3 the second DIFAT sector begins at FAT sector 236.
      std::uint32_t k = 109 + d * (perSector - 1) + i;
      platform::storeLe32(p + 4 * i, k < fatCount ? fatStart + k : kFree);
    }
    platform::storeLe32(p + 4 * (perSector - 1), d + 1 < difatCount ? difatStart + d + 1 : kEnd);
  }
  for (std::uint32_t i = 0; i < fat.size(); ++i)
    platform::storeLe32(sector(fatStart + i / perSector) + 4 * (i % perSector), fat[i]);
  for (std::uint32_t i = 0; i < miniFatSectors * perSector; ++i)
    platform::storeLe32(sector(miniFatStart + i / perSector) + 4 * (i % perSector),
                        i < miniFat.size() ? miniFat[i] : kFree);
  if (!mini.empty()) std::memcpy(sector(miniStart), mini.data(), mini.size());
  for (const Flat& f : flat)
    if (!f.node->storage && f.size >= 4096) std::memcpy(sector(f.start), f.node->data.data(), f.node->data.size());
  for (std::uint32_t i = 0; i < dirSectors * (ss / 128); ++i) {
    unsigned char* e = sector(dirStart + i / (ss / 128)) + (i % (ss / 128)) * 128;
    // Unused slots in the last directory sector need explicit empty links, since a zero link would
    // name the root entry.
    if (i >= flat.size()) {
      platform::storeLe32(e + 0x44, kFree);
      platform::storeLe32(e + 0x48, kFree);
      platform::storeLe32(e + 0x4C, kFree);
      continue;
    }
    const Flat& f = flat[i];
    const std::u16string& name = i == 0 ? std::u16string(u"Root Entry") : f.node->name;
    for (std::size_t u = 0; u < name.size() && u < 31; ++u) platform::storeLe16(e + 2 * u, name[u]);
    // The length is in bytes and counts the terminating zero, which the zeroed buffer supplies:
    // "Big" gives 8. Longer names are cut to 31 units, giving 64.
    platform::storeLe16(e + 0x40, static_cast<std::uint16_t>((std::min<std::size_t>(name.size(), 31) + 1) * 2));
    e[0x42] = i == 0 ? 5 : (f.node->storage ? 1 : 2);
    e[0x43] = 1;  // black
    platform::storeLe32(e + 0x44, f.left);
    platform::storeLe32(e + 0x48, f.right);
    platform::storeLe32(e + 0x4C, f.child);
    platform::storeLe64(e + 0x64, f.node->created);
    platform::storeLe64(e + 0x6C, f.node->modified);
    platform::storeLe32(e + 0x74, f.start);
    platform::storeLe64(e + 0x78, f.size);
  }
  if (layoutOut) {
    layoutOut->sectorSize = ss;
    layoutOut->fatStart = fatStart;
    layoutOut->fatCount = fatCount;
    layoutOut->directoryStart = dirStart;
    layoutOut->directoryCount = dirSectors;
    layoutOut->streamStart.clear();
    // Indexed by entry number. For streams below 4096 bytes the value counts 64-byte units in the
    // mini stream, not file sectors.
    for (const Flat& f : flat) layoutOut->streamStart.push_back(f.start);
  }
  return out;
}

}  // namespace vanto::storage::testing
