#include "registration/type_library_file_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/type_library_layout.h"
#include "platform/byte_order.h"

namespace vanto::registration {
namespace {

using platform::loadLe16;
using platform::loadLe32;
using namespace image::type_library;

// A stand-alone library of this size is no real library; the check reads the whole file into memory.
constexpr std::uint64_t kMaxFileSize = std::uint64_t(512) << 20;

constexpr std::uint32_t kImportInfoSize = 12;
constexpr std::uint32_t kImportFileIntroSize = 14;
constexpr std::uint32_t kCustomDataGuidSize = 12;
constexpr std::uint32_t kFunctionMinimum = 0x18;
constexpr std::uint32_t kVariableMinimum = 0x14;
constexpr std::uint32_t kParameterSize = 12;
constexpr std::uint32_t kHasDefaultValues = 0x1000;  // in a function's FKCCIC word
constexpr std::uint32_t kParamHasDefault = 0x20, kParamHasCustomData = 0x40;
constexpr std::uint64_t kFirstParameterCustomData = 7;  // index among a function's optional attributes

constexpr int kTypeKindLast = 7;
constexpr std::uint16_t kVtLast = 38;  // VT_UINT_PTR
constexpr std::uint16_t kVtPtr = 26, kVtSafeArray = 27, kVtCArray = 28;
constexpr std::uint16_t kVarConst = 2;

struct Segment {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Every offset, count and chain of an MSFT library, checked against the segment it points into. Offsets of -1
// mean "none" where the format allows it; any other negative value is damage.
class Checker {
 public:
  explicit Checker(std::vector<std::uint8_t> bytes) : b_(std::move(bytes)) {}

  bool run() {
    if (b_.size() < kHeaderSize) return false;
    const std::uint8_t* h = b_.data();
    const std::uint32_t varFlags = loadLe32(h + kHeaderVarFlags);
    const std::int32_t typeInfoCount = static_cast<std::int32_t>(loadLe32(h + kHeaderTypeInfoCount));
    if (typeInfoCount < 0) return false;
    typeInfos_ = static_cast<std::uint32_t>(typeInfoCount);
    const std::uint64_t offsets = kHeaderSize + (varFlags & kVarFlagHelpDll ? 4 : 0);
    const std::uint64_t directory = offsets + std::uint64_t(typeInfos_) * 4;
    if (directory + kSegmentCount * kSegmentEntrySize > b_.size()) return false;
    for (int i = 0; i < kSegmentCount; ++i) {
      const std::uint8_t* e = h + directory + i * kSegmentEntrySize;
      const std::int32_t offset = static_cast<std::int32_t>(loadLe32(e));
      const std::int32_t length = static_cast<std::int32_t>(loadLe32(e + 4));
      if (offset == -1) continue;  // the segment is absent
      if (offset < 0 || length < 0) return false;
      if (std::uint64_t(offset) + std::uint64_t(length) > b_.size()) return false;
      segments_[i] = {std::uint64_t(offset), std::uint64_t(length)};
    }
    if (segments_[kTypeInfoSegment].length < std::uint64_t(typeInfos_) * kRecordSize) return false;
    for (std::uint32_t i = 0; i < typeInfos_; ++i)
      if (field(offsets + 4 * i) >= segments_[kTypeInfoSegment].length) return false;

    if (!names() || !strings() || !typeDescs()) return false;
    if (!optionalGuid(signedAt(0x08)) || !optionalName(signedAt(0x38)) || !optionalString(signedAt(0x24)) ||
        !optionalString(signedAt(0x3C)) || !customData(signedAt(0x40)))
      return false;
    if ((varFlags & kVarFlagHelpDll) && !optionalString(signedAt(kHeaderSize))) return false;
    const std::int32_t importInfos = signedAt(0x50);
    if (importInfos < 0 || std::uint64_t(importInfos) * kImportInfoSize > segments_[kImportInfoSegment].length)
      return false;
    for (std::uint32_t i = 0; i < std::uint32_t(importInfos); ++i)
      if (!importInfo(i * kImportInfoSize)) return false;
    for (std::uint32_t i = 0; i < typeInfos_; ++i)
      if (!typeInfo(segments_[kTypeInfoSegment].offset + std::uint64_t(i) * kRecordSize)) return false;
    return basesEnd();
  }

 private:
  std::uint32_t field(std::uint64_t at) const { return at + 4 <= b_.size() ? loadLe32(b_.data() + at) : 0xFFFFFFFFu; }
  std::int32_t signedAt(std::uint64_t at) const { return static_cast<std::int32_t>(field(at)); }
  std::int32_t inSegment(int segment, std::uint64_t offset) const {
    return signedAt(segments_[segment].offset + offset);
  }
  bool fits(int segment, std::int64_t offset, std::uint64_t size) const {
    return offset >= 0 && std::uint64_t(offset) + size <= segments_[segment].length;
  }

  bool optionalGuid(std::int32_t offset) const { return offset == -1 || fits(kGuidSegment, offset, kGuidEntrySize); }
  bool name(std::int32_t offset) const {
    if (!fits(kNameSegment, offset, kNameEntryIntroSize)) return false;
    const std::uint32_t length = field(segments_[kNameSegment].offset + std::uint64_t(offset) + 8) & 0xFF;
    return fits(kNameSegment, offset, kNameEntryIntroSize + length);
  }
  bool optionalName(std::int32_t offset) const { return offset == -1 || name(offset); }
  bool optionalString(std::int32_t offset) const {
    if (offset == -1) return true;
    if (!fits(kStringSegment, offset, 2)) return false;
    const std::uint16_t length = loadLe16(b_.data() + segments_[kStringSegment].offset + std::uint64_t(offset));
    return fits(kStringSegment, offset, 2u + length);
  }
  // A type: built in (negative) or an entry of the type-description table.
  bool typeRef(std::int32_t type) const {
    return type < 0 || (type % kTypeDescSize == 0 && fits(kTypeDescSegment, type, kTypeDescSize));
  }
  // A reference to a type: a type info of this library, or (low bit set) an import entry.
  bool hrefType(std::int32_t href) const {
    if (href == -1) return true;
    if (href < 0) return false;
    if (href & 1) return fits(kImportInfoSegment, href & ~3, kImportInfoSize);
    return std::uint32_t(href) / kRecordSize < typeInfos_;
  }

  // The name and string tables are read whole by the loader, entry after entry: each must end inside.
  bool names() const {
    const Segment& s = segments_[kNameSegment];
    for (std::uint64_t at = 0; at < s.length;) {
      if (at + kNameEntryIntroSize > s.length) return false;
      const std::uint32_t length = field(s.offset + at + 8) & 0xFF;
      const std::uint64_t next = at + kNameEntryIntroSize + ((length + 3) & ~3u);
      if (at + kNameEntryIntroSize + length > s.length) return false;
      at = next;
    }
    return true;
  }
  bool strings() const {
    const Segment& s = segments_[kStringSegment];
    for (std::uint64_t at = 0; at < s.length;) {
      if (at + 2 > s.length) return false;
      const std::uint16_t length = loadLe16(b_.data() + s.offset + at);
      if (at + 2 + length > s.length) return false;
      at += (2u + length + 3) & ~3u;
    }
    return true;
  }
  // Every type description: its links in range, and no chain of pointers that leads back to itself.
  bool typeDescs() const {
    const Segment& s = segments_[kTypeDescSegment];
    const std::uint64_t count = s.length / kTypeDescSize;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t at = i * kTypeDescSize;
      for (std::uint64_t steps = 0;; ++steps) {
        if (steps > count) return false;
        // A bare type: no array, vector or reference flags, and one that the loader knows.
        const std::uint16_t vt = loadLe16(b_.data() + s.offset + at);
        if (vt > kVtLast) return false;
        const std::int32_t link = inSegment(kTypeDescSegment, at + 4);
        if (vt == kVtUserDefined) {
          if (!hrefType(link)) return false;
          break;
        }
        if (vt == kVtCArray) {
          if (!arrayDesc(link)) return false;
          break;
        }
        if (vt != kVtPtr && vt != kVtSafeArray) break;
        if (link < 0) break;  // built in
        if (!typeRef(link)) return false;
        at = std::uint64_t(link);
      }
    }
    return true;
  }
  bool arrayDesc(std::int32_t offset) const {
    if (!fits(kArrayDescSegment, offset, 8)) return false;
    const std::uint64_t at = segments_[kArrayDescSegment].offset + std::uint64_t(offset);
    const std::uint16_t dims = loadLe16(b_.data() + at + 4);
    return fits(kArrayDescSegment, offset, 8 + std::uint64_t(dims) * 8) && typeRef(signedAt(at));
  }
  bool importInfo(std::uint64_t at) const {
    const std::uint64_t base = segments_[kImportInfoSegment].offset + at;
    const std::uint16_t flags = loadLe16(b_.data() + base);
    const std::int32_t file = signedAt(base + 4);
    if (!fits(kImportFileSegment, file, kImportFileIntroSize)) return false;
    const std::uint64_t fileAt = segments_[kImportFileSegment].offset + std::uint64_t(file);
    const std::uint16_t nameLength = loadLe16(b_.data() + fileAt + 12) >> 2;
    if (!fits(kImportFileSegment, file, kImportFileIntroSize + std::uint64_t(nameLength))) return false;
    if (!fits(kGuidSegment, signedAt(fileAt), kGuidEntrySize)) return false;
    return !(flags & 1) || fits(kGuidSegment, signedAt(base + 8), kGuidEntrySize);
  }
  // A chain of custom data: each entry's GUID and value in range, the chain finite.
  bool customData(std::int32_t offset) const {
    const std::uint64_t most = segments_[kCustomDataGuidSegment].length / kCustomDataGuidSize;
    for (std::uint64_t steps = 0; offset != -1; ++steps) {
      if (steps >= most || !fits(kCustomDataGuidSegment, offset, kCustomDataGuidSize)) return false;
      const std::uint64_t at = segments_[kCustomDataGuidSegment].offset + std::uint64_t(offset);
      if (!fits(kGuidSegment, signedAt(at), kGuidEntrySize) || !variant(signedAt(at + 4))) return false;
      offset = signedAt(at + 8);
    }
    return true;
  }
  // A value in the custom-data table: its type and as many bytes as that type holds.
  bool variant(std::int32_t offset) const {
    if (!fits(kCustomDataSegment, offset, 2)) return false;
    const std::uint64_t at = segments_[kCustomDataSegment].offset + std::uint64_t(offset);
    const std::uint16_t vt = loadLe16(b_.data() + at);
    std::uint64_t size = 0;
    switch (vt) {
      case 16: case 17: size = 1; break;                                              // I1, UI1
      case 2: case 18: case 11: size = 2; break;                                      // I2, UI2, BOOL
      case 3: case 19: case 4: case 22: case 23: case 10: case 25: size = 4; break;   // I4 UI4 R4 INT UINT ERROR HRESULT
      case 5: case 6: case 7: case 20: case 21: size = 8; break;                      // R8 CY DATE I8 UI8
      case 8: {                                                                       // BSTR: length, then bytes
        if (!fits(kCustomDataSegment, offset, 6)) return false;
        const std::int32_t length = signedAt(at + 2);
        if (length == -1) return true;
        if (length < 0) return false;
        size = 4 + std::uint64_t(length);
        break;
      }
      default: break;
    }
    return fits(kCustomDataSegment, offset, 2 + size);
  }
  bool typeInfo(std::uint64_t at) const {
    const int kind = static_cast<int>(field(at + kRecordTypeKind) & 0xF);
    if (kind > kTypeKindLast) return false;
    const std::uint32_t elements = field(at + 0x18);
    const std::uint32_t functions = elements & 0xFFFF, variables = elements >> 16;
    const std::uint32_t implemented = field(at + 0x4C) & 0xFFFF;
    if (!optionalGuid(signedAt(at + kRecordGuid)) || !name(signedAt(at + kRecordName)) ||
        !optionalString(signedAt(at + 0x3C)) || !customData(signedAt(at + 0x48)))
      return false;
    const std::int32_t type1 = signedAt(at + kRecordDataType1);
    if (kind == kTypeKindCoclass) {
      if (!references(type1, implemented)) return false;
    } else if (kind == kTypeKindAlias) {
      if (!typeRef(type1)) return false;
    } else if (implemented > 1 || (implemented == 1 && !hrefType(type1))) {
      return false;  // only a coclass lists several; anything else has one base at most
    }
    // Without members the block is not read, and writers leave any offset there (the end of the file, say).
    if (functions + variables == 0) return true;
    return memberBlock(signedAt(at + 0x04), functions, variables);
  }
  // The loader follows an interface's base, and the base's base, within this library: the chain must end.
  bool basesEnd() const {
    for (std::uint32_t i = 0; i < typeInfos_; ++i) {
      std::uint32_t at = i;
      for (std::uint32_t steps = 0;; ++steps) {
        if (steps > typeInfos_) return false;
        const std::uint64_t entry = segments_[kTypeInfoSegment].offset + std::uint64_t(at) * kRecordSize;
        const int kind = static_cast<int>(field(entry + kRecordTypeKind) & 0xF);
        const std::int32_t base = signedAt(entry + kRecordDataType1);
        if ((kind != kTypeKindInterface && kind != kTypeKindDispatch) || (field(entry + 0x4C) & 0xFFFF) == 0 ||
            base < 0 || (base & 1))
          break;
        at = std::uint32_t(base) / kRecordSize;
      }
    }
    return true;
  }
  // The reference table entries of a coclass: count entries, chained by their next field.
  bool references(std::int32_t offset, std::uint32_t count) const {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!fits(kReferenceSegment, offset, kReferenceEntrySize)) return false;
      const std::uint64_t at = segments_[kReferenceSegment].offset + std::uint64_t(offset);
      if (!hrefType(signedAt(at)) || !customData(signedAt(at + 8))) return false;
      offset = signedAt(at + kReferenceEntryNext);
    }
    return true;
  }
  // Functions and variables of a type info: a block of records, then one member id, one name and one record
  // offset per member.
  bool memberBlock(std::int32_t offset, std::uint32_t functions, std::uint32_t variables) const {
    if (offset < 0 || std::uint64_t(offset) + 4 > b_.size()) return false;
    const std::uint64_t start = std::uint64_t(offset) + 4;
    const std::uint64_t recordBytes = field(offset);
    const std::uint64_t count = std::uint64_t(functions) + variables;
    const std::uint64_t tables = start + recordBytes;
    if (tables + count * 12 > b_.size()) return false;
    std::uint64_t at = start;
    for (std::uint64_t i = 0; i < count; ++i) {
      const bool function = i < functions;
      const std::uint32_t size = field(at) & 0xFFFF;
      if (size < (function ? kFunctionMinimum : kVariableMinimum) || at + size > tables) return false;
      if (!typeRef(signedAt(at + 4))) return false;
      if (function) {
        const std::uint32_t parameters = field(at + 0x14) & 0xFFFF;
        if (kFunctionMinimum + std::uint64_t(parameters) * kParameterSize > size) return false;
        const std::uint64_t first = at + size - std::uint64_t(parameters) * kParameterSize;
        // Optional attributes (help context, help string, entry, ..., custom data, then one custom-data offset
        // per parameter) stand between the fixed part and the parameters; default values, one per parameter,
        // stand right before the parameters when the function says it has them.
        const bool hasDefaults = field(at + 0x10) & kHasDefaultValues;
        const std::uint64_t fixedAndParameters =
            kFunctionMinimum + std::uint64_t(parameters) * (kParameterSize + (hasDefaults ? 4 : 0));
        if (fixedAndParameters > size) return false;
        const std::uint64_t attributes = (size - fixedAndParameters) / 4;
        const std::uint64_t defaults = first - std::uint64_t(parameters) * 4;
        for (std::uint32_t p = 0; p < parameters; ++p) {
          const std::uint64_t param = first + std::uint64_t(p) * kParameterSize;
          if (!typeRef(signedAt(param)) || !optionalName(signedAt(param + 4))) return false;
          const std::uint32_t flags = field(param + 8);
          if (flags & kParamHasDefault) {
            if (!hasDefaults) return false;
            const std::int32_t value = signedAt(defaults + std::uint64_t(p) * 4);
            if (value >= 0 && !variant(value)) return false;  // negative: a small constant held in place
          }
          if (flags & kParamHasCustomData) {
            if (attributes < kFirstParameterCustomData + parameters) return false;
            if (!customData(signedAt(at + kFunctionMinimum + 4 * (kFirstParameterCustomData + p)))) return false;
          }
        }
      } else {
        const std::uint16_t kind = loadLe16(b_.data() + at + 0x0C);
        const std::int32_t value = signedAt(at + 0x10);
        if (kind == kVarConst && value >= 0 && !variant(value)) return false;
      }
      const std::uint32_t recordOffset = field(tables + count * 8 + i * 4);
      if (std::uint64_t(recordOffset) + 4 > recordBytes) return false;
      if (!optionalName(signedAt(tables + count * 4 + i * 4))) return false;
      at += size;
    }
    return true;
  }

  std::vector<std::uint8_t> b_;
  Segment segments_[kSegmentCount];
  std::uint32_t typeInfos_ = 0;
};

}  // namespace

bool typeLibraryFitsItsFile(const ReadAt& readAt, std::uint64_t fileSize) {
  std::uint8_t magic[4];
  if (readAt(0, magic, 4) < 4 || loadLe32(magic) != kMagic) return true;
  if (fileSize > kMaxFileSize) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fileSize));
  if (readAt(0, bytes.data(), bytes.size()) < bytes.size()) return false;
  return Checker(std::move(bytes)).run();
}

bool typeLibraryFitsItsFile(const std::uint8_t* data, std::size_t size) {
  return typeLibraryFitsItsFile(
      [&](std::uint64_t offset, void* out, std::size_t n) -> std::size_t {
        if (offset >= size) return 0;
        const std::size_t got = std::min<std::size_t>(n, static_cast<std::size_t>(size - offset));
        std::memcpy(out, data + offset, got);
        return got;
      },
      size);
}

}  // namespace vanto::registration
