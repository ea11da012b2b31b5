/*
 * Rewrites an MSFT type library image so that its type info records stand in a requested order.
 * Layout checks the input's structure and gives bounds-checked access to it, placement turns the
 * list of names into a full permutation, and reorderTypeInfos copies the records to their new
 * slots and adjusts the references to them. The input image stays unchanged and the result has the
 * same size. Malformed data, or an order that does not fit the library, ends in
 * TypeLibraryFormatError.
 */
#include "typelib_order/type_info_order.h"

#include <cstddef>
#include <map>
#include <set>

#include "image/type_library_layout.h"
#include "platform/byte_order.h"

namespace vanto::selector::typelib {
namespace {

using namespace image::type_library;

constexpr std::uint32_t kFormatVersion = 0x00010002;
// In a GUID entry: the reference of the type info it names.
constexpr std::size_t kGuidEntryReference = 16;

std::uint32_t readLe32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The subtraction is done only once at is known not to exceed the size, so it cannot wrap. With
  // 10 bytes, a read at 6 fits and one at 8 throws.
  if (at > b.size() || b.size() - at < 4) throw TypeLibraryFormatError("type library: read past the end");
  return platform::loadLe32(b.data() + at);
}

std::int32_t readLe32Signed(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(readLe32(b, at));
}

void writeLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  if (at > b.size() || b.size() - at < 4) throw TypeLibraryFormatError("type library: write past the end");
  platform::storeLe32(b.data() + at, v);
}

// A byte range in the file; an empty segment is kept as offset 0, length 0.
struct SegmentRange {
  std::size_t offset = 0;
  std::size_t length = 0;
};

class Layout {
 public:
  // The checks build on each other: the count gives the place of the directory, the directory
  // gives the segments, and only then can records be read. Later code relies on them and does not
  // repeat them.
  explicit Layout(const std::vector<std::uint8_t>& image) : image_(image) {
    if (image.size() < kHeaderSize || readLe32(image, 0) != kMagic || readLe32(image, 4) != kFormatVersion)
      throw TypeLibraryFormatError("type library: not an MSFT type library");
    std::uint32_t count = readLe32(image, kHeaderTypeInfoCount);
    // The record index lives in 16 bits of the record.
    if (count == 0 || count > 0xFFFF) throw TypeLibraryFormatError("type library: implausible type info count");
    count_ = count;
    // The header is four bytes longer when the help DLL flag is set. After it comes one 4-byte
    // record offset per type info, then the segment directory; with 3 type infos the directory
    // starts 12 bytes after the offsets.
    std::size_t offsets = kHeaderSize + ((readLe32(image, kHeaderVarFlags) & kVarFlagHelpDll) ? 4 : 0);
    std::size_t directory = offsets + 4 * count_;
    if (directory + kSegmentCount * kSegmentEntrySize > image.size())
      throw TypeLibraryFormatError("type library: truncated segment directory");
    for (std::size_t s = 0; s < kSegmentCount; ++s) {
      std::int32_t offset = readLe32Signed(image, directory + s * kSegmentEntrySize);
      std::int32_t length = readLe32Signed(image, directory + s * kSegmentEntrySize + 4);
      // The offset of an empty segment does not matter, so a negative one is accepted there.
      if (length < 0 || (length > 0 && offset < 0)) throw TypeLibraryFormatError("type library: bad segment");
      if (length > 0 && (std::size_t(offset) > image.size() || image.size() - std::size_t(offset) < std::size_t(length)))
        throw TypeLibraryFormatError("type library: segment outside the file");
      segments_[s] = {length > 0 ? std::size_t(offset) : 0, std::size_t(length)};
    }
    // Records stand one after another in index order; the code moves them as a block of equal slots.
    if (segments_[kTypeInfoSegment].length != count_ * kRecordSize)
      throw TypeLibraryFormatError("type library: type info records of an unknown size");
    // Entry i of the offset table must point to slot i. Because reordering moves only the contents
    // of equal slots, this table stays correct and is not rewritten.
    for (std::size_t i = 0; i < count_; ++i) {
      if (readLe32(image, offsets + 4 * i) != i * kRecordSize)
        throw TypeLibraryFormatError("type library: type info records out of index order");
      // The upper 16 bits of the type kind word repeat the record's index; reorderTypeInfos renews
      // them.
      if ((typeKindWord(i) >> 16) != i) throw TypeLibraryFormatError("type library: record with a wrong index");
    }
    // Whole entries only, so the final pass over this segment cannot run past its end.
    if (segments_[kTypeDescSegment].length % kTypeDescSize != 0)
      throw TypeLibraryFormatError("type library: type descriptions of an unknown size");
  }

  std::size_t count() const { return count_; }
  const SegmentRange& segment(SegmentIndex s) const { return segments_[s]; }
  // Does no check of its own: index must be below count(), for which the constructor has verified
  // the segment size.
  std::size_t recordAt(std::size_t index) const { return segments_[kTypeInfoSegment].offset + index * kRecordSize; }
  std::uint32_t typeKindWord(std::size_t index) const { return readLe32(image_, recordAt(index) + kRecordTypeKind); }
  std::uint32_t typeKind(std::size_t index) const { return typeKindWord(index) & 0xF; }
  std::int32_t field(std::size_t index, std::size_t at) const { return readLe32Signed(image_, recordAt(index) + at); }

  // A file position inside a segment for an entry of the given size, checked.
  std::size_t entryAt(SegmentIndex s, std::int32_t offset, std::size_t size) const {
    const SegmentRange& range = segments_[s];
    // An entry may end exactly at the segment's end: with length 32 and size 8, offset 24 passes
    // and 25 throws.
    if (offset < 0 || std::size_t(offset) > range.length || range.length - std::size_t(offset) < size)
      throw TypeLibraryFormatError("type library: entry outside its segment");
    return range.offset + std::size_t(offset);
  }

  std::string name(std::size_t index) const {
    std::size_t entry = entryAt(kNameSegment, field(index, kRecordName), kNameEntryIntroSize);
    // The length is one byte, so a name has at most 255 characters. The entry is checked twice:
    // first the intro, to read this length, then the intro with the characters.
    std::size_t length = readLe32(image_, entry + 8) & 0xFF;
    entryAt(kNameSegment, field(index, kRecordName), kNameEntryIntroSize + length);
    return std::string(image_.begin() + std::ptrdiff_t(entry + kNameEntryIntroSize),
                       image_.begin() + std::ptrdiff_t(entry + kNameEntryIntroSize + length));
  }

  // The local type info a reference names, or -1 for none (-1) and for a type of an imported library (odd).
  long localIndex(std::int32_t reference) const {
    if (reference < 0 || (reference & 1)) return -1;
    // A local reference is the record's index times kRecordSize. With 3 type infos, 2 *
    // kRecordSize gives index 2, while 3 * kRecordSize or a value between two records throws.
    if (std::size_t(reference) % kRecordSize != 0 || std::size_t(reference) / kRecordSize >= count_)
      throw TypeLibraryFormatError("type library: reference to no type info");
    return long(std::size_t(reference) / kRecordSize);
  }

  // The type info an alias stands for, when it is one of this library's.
  long aliasTarget(std::size_t index) const {
    std::int32_t desc = field(index, kRecordDataType1);
    if (desc < 0) return -1;  // a built-in type, stored inline
    std::size_t at = entryAt(kTypeDescSegment, desc, kTypeDescSize);
    // Only a direct alias of a user-defined type counts; an alias of a pointer, for instance,
    // gives -1 even if the pointer leads to a local type.
    if ((readLe32(image_, at) & 0xFFFF) != kVtUserDefined) return -1;
    return localIndex(readLe32Signed(image_, at + 4));
  }

 private:
  // Held by reference, so the image must outlive the layout and stay unmodified meanwhile.
  const std::vector<std::uint8_t>& image_;
  std::size_t count_ = 0;
  SegmentRange segments_[kSegmentCount];
};

// Returns the old index for each new slot. The named types come in list order, and an alias pulls
// its local target in right behind it unless the target is listed itself. If A is an alias of B,
// the order A, C gives A, B, C, while A, C, B stays as written.
std::vector<std::size_t> placement(const Layout& layout, const std::vector<std::string>& namedOrder) {
  std::map<std::string, std::size_t> byName;
  std::string present;
  for (std::size_t i = 0; i < layout.count(); ++i) {
    std::string name = layout.name(i);
    present += (i ? " " : "") + name;
    // The order identifies types by name alone, so a duplicate name would be ambiguous.
    if (!byName.emplace(name, i).second) throw TypeLibraryFormatError("type library: two type infos named " + name);
  }
  std::set<std::string> listed(namedOrder.begin(), namedOrder.end());
  std::vector<std::size_t> order;
  std::vector<bool> placed(layout.count(), false);
  auto place = [&](std::size_t index) {
    // Reached when a name is listed twice or when two aliases share an unlisted target; listing
    // that target explicitly avoids the second case.
    if (placed[index]) throw TypeLibraryFormatError("type library: " + layout.name(index) + " placed twice");
    placed[index] = true;
    order.push_back(index);
  };
  for (const std::string& name : namedOrder) {
    auto found = byName.find(name);
    if (found == byName.end())
      throw TypeLibraryFormatError("type library: no type info named " + name + "; the library holds " + present);
    place(found->second);
    if (layout.typeKind(found->second) != kTypeKindAlias) continue;
    long target = layout.aliasTarget(found->second);
    if (target >= 0 && !listed.count(layout.name(std::size_t(target)))) place(std::size_t(target));
  }
  // Together with the check in place, this makes the result a complete permutation, which the
  // copying of records depends on.
  for (std::size_t i = 0; i < layout.count(); ++i)
    if (!placed[i])
      throw TypeLibraryFormatError("type library: the order leaves out " + layout.name(i) + "; the library holds " +
                                   present);
  return order;
}

}  // namespace

std::vector<std::uint8_t> reorderTypeInfos(const std::vector<std::uint8_t>& image,
                                           const std::vector<std::string>& namedOrder) {
  const Layout layout(image);
  const std::vector<std::size_t> order = placement(layout, namedOrder);
  std::vector<std::size_t> newIndex(layout.count());
  // Inverts the order from slot-to-old into old-to-slot: order 2, 0, 1 gives newIndex 1, 2, 0.
  for (std::size_t slot = 0; slot < order.size(); ++slot) newIndex[order[slot]] = slot;
  // Translates a reference to a local type info to its new slot. References to nothing or to an
  // imported library come back unchanged, and a malformed one throws.
  auto moved = [&](std::int32_t reference) {
    long local = layout.localIndex(reference);
    return local < 0 ? std::uint32_t(reference) : std::uint32_t(newIndex[std::size_t(local)] * kRecordSize);
  };

  // Everything is read from the original image and written to the copy, so no reference is moved twice.
  std::vector<std::uint8_t> out = image;

  for (std::size_t old = 0; old < layout.count(); ++old) {
    const std::size_t slot = newIndex[old];
    const std::size_t from = layout.recordAt(old);
    const std::size_t to = layout.recordAt(slot);
    // The slots are a permutation, so each record slot of the copy is overwritten exactly once and
    // no old record remains.
    std::copy(image.begin() + std::ptrdiff_t(from), image.begin() + std::ptrdiff_t(from + kRecordSize),
              out.begin() + std::ptrdiff_t(to));
    // Keeps the lower half and puts the new index in the upper one: 0x00020025 moved to slot 0
    // becomes 0x00000025.
    writeLe32(out, to + kRecordTypeKind, (layout.typeKindWord(old) & 0xFFFF) | std::uint32_t(slot) << 16);

    const std::int32_t oldReference = std::int32_t(old * kRecordSize);
    const std::int32_t dataType1 = layout.field(old, kRecordDataType1);
    switch (layout.typeKind(old)) {
      case kTypeKindInterface:
      case kTypeKindDispatch:  // the base interface
        writeLe32(out, to + kRecordDataType1, moved(dataType1));
        break;
      case kTypeKindCoclass: {  // the chain of implemented interfaces
        // For a coclass this field is an offset into the reference segment, whose entries stay
        // where they are. The field is therefore left alone and only the type reference in each
        // chained entry changes.
        std::int32_t link = dataType1;
        for (std::size_t steps = 0; link >= 0; ++steps) {
          // A chain cannot have more entries than the segment holds, so exceeding that number
          // means the links form a loop.
          if (steps > layout.segment(kReferenceSegment).length / kReferenceEntrySize)
            throw TypeLibraryFormatError("type library: endless list of implemented interfaces");
          std::size_t at = layout.entryAt(kReferenceSegment, link, kReferenceEntrySize);
          writeLe32(out, at, moved(readLe32Signed(image, at)));
          link = readLe32Signed(image, at + kReferenceEntryNext);
        }
        break;
      }
      // An alias needs nothing here: its field holds an inline type or a type description offset,
      // and the description itself is adjusted in the pass below.
      default:
        break;
    }

    // The type info's GUID and name entries say which type info they belong to.
    if (std::int32_t guid = layout.field(old, kRecordGuid); guid >= 0) {
      std::size_t at = layout.entryAt(kGuidSegment, guid, kGuidEntrySize) + kGuidEntryReference;
      // An entry that names a different type info is left for that type info's own turn.
      if (readLe32Signed(image, at) == oldReference) writeLe32(out, at, std::uint32_t(slot * kRecordSize));
    }
    std::size_t nameAt = layout.entryAt(kNameSegment, layout.field(old, kRecordName), kNameEntryIntroSize);
    // The first four bytes of a name entry hold the reference; the same ownership test applies as
    // for the GUID.
    if (readLe32Signed(image, nameAt) == oldReference) writeLe32(out, nameAt, std::uint32_t(slot * kRecordSize));
  }

  // Parameters, results and aliases reach user-defined types through the type description segment.
  const SegmentRange& descs = layout.segment(kTypeDescSegment);
  // Walking the segment itself, instead of following each use, adjusts a description shared by
  // several users just once.
  for (std::size_t at = descs.offset; at < descs.offset + descs.length; at += kTypeDescSize)
    if ((readLe32(image, at) & 0xFFFF) == kVtUserDefined) writeLe32(out, at + 4, moved(readLe32Signed(image, at + 4)));

  return out;
}

}  // namespace vanto::selector::typelib
