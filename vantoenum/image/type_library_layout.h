// The layout of a stand-alone type library file in the MSFT format, as far as more than one reader needs it:
// a header, the file offsets of the type info records, a directory of segments, the segments. All fields are
// little-endian. Header only, so that a program of the build machine can use it without a library.
#pragma once

#include <cstdint>

namespace vanto::image::type_library {

constexpr std::uint32_t kMagic = 0x5446534D;  // "MSFT"

// The header: 21 32-bit fields. When the help DLL flag is set, one more field (a string) follows it.
constexpr std::uint32_t kHeaderSize = 0x54;
constexpr std::uint32_t kHeaderVarFlags = 0x14;
constexpr std::uint32_t kHeaderTypeInfoCount = 0x20;
constexpr std::uint32_t kVarFlagHelpDll = 0x100;

// The segments of the directory, in its order; the last two are not used. A directory entry holds the
// segment's file offset (-1: absent), its length and two reserved fields.
enum SegmentIndex {
  kTypeInfoSegment, kImportInfoSegment, kImportFileSegment, kReferenceSegment, kGuidHashSegment, kGuidSegment,
  kNameHashSegment, kNameSegment, kStringSegment, kTypeDescSegment, kArrayDescSegment, kCustomDataSegment,
  kCustomDataGuidSegment, kSegmentCount = 15
};
constexpr std::uint32_t kSegmentEntrySize = 16;

// A type info record, and the fields of it that more than one reader looks at.
constexpr std::uint32_t kRecordSize = 0x64;
constexpr std::uint32_t kRecordTypeKind = 0x00;  // low 4 bits: TYPEKIND; high 16 bits: the record's index
constexpr std::uint32_t kRecordGuid = 0x2C;      // offset in the GUID segment, or -1
constexpr std::uint32_t kRecordName = 0x34;      // offset in the name segment
constexpr std::uint32_t kRecordDataType1 = 0x54;  // base interface, implemented interfaces or aliased type

// TYPEKIND values of the records that a reader follows further.
enum TypeKind { kTypeKindInterface = 3, kTypeKindDispatch = 4, kTypeKindCoclass = 5, kTypeKindAlias = 6 };

// A GUID entry: the GUID, then the reference of the type info it names, then a hash link.
constexpr std::uint32_t kGuidEntrySize = 24;
// A name entry: the reference of the type info it names (or -1), a hash link, the length in the low byte of
// the third field; the characters follow.
constexpr std::uint32_t kNameEntryIntroSize = 12;
// A reference entry (an implemented interface of a coclass): reference, flags, custom data, next entry.
constexpr std::uint32_t kReferenceEntrySize = 16;
constexpr std::uint32_t kReferenceEntryNext = 12;
// A type description: a 16-bit VARTYPE (and flags), then either a nested description or a reference.
constexpr std::uint32_t kTypeDescSize = 8;
constexpr std::uint16_t kVtUserDefined = 29;

}  // namespace vanto::image::type_library
