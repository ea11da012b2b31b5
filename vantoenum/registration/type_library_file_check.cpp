#include "registration/type_library_file_check.h"

#include <cstring>

#include "platform/byte_order.h"

namespace vanto::registration {
namespace {

constexpr std::uint64_t kHeaderSize = 0x54;  // 21 little-endian 32-bit fields
constexpr std::size_t kVarFlagsOffset = 0x14;
constexpr std::size_t kTypeInfoCountOffset = 0x20;
constexpr std::uint32_t kHelpDllFlag = 0x100;  // one more field follows the header
constexpr int kSegmentCount = 15;
constexpr std::size_t kSegmentEntrySize = 16;  // offset, length and two reserved fields

std::int32_t littleEndian32(const std::uint8_t* p) { return static_cast<std::int32_t>(platform::loadLe32(p)); }

}  // namespace

bool typeLibraryFitsItsFile(const ReadAt& readAt, std::uint64_t fileSize) {
  std::uint8_t header[kHeaderSize];
  if (readAt(0, header, 4) < 4 || std::memcmp(header, "MSFT", 4) != 0) return true;
  if (fileSize < kHeaderSize || readAt(0, header, kHeaderSize) < kHeaderSize) return false;

  const std::uint32_t varFlags = static_cast<std::uint32_t>(littleEndian32(header + kVarFlagsOffset));
  const std::int32_t typeInfoCount = littleEndian32(header + kTypeInfoCountOffset);
  if (typeInfoCount < 0) return false;
  const std::uint64_t directory = kHeaderSize + (varFlags & kHelpDllFlag ? 4 : 0) +
                                  static_cast<std::uint64_t>(typeInfoCount) * 4;
  const std::uint64_t directoryEnd = directory + kSegmentCount * kSegmentEntrySize;
  if (directoryEnd > fileSize) return false;

  std::uint8_t segments[kSegmentCount * kSegmentEntrySize];
  if (readAt(directory, segments, sizeof(segments)) < sizeof(segments)) return false;
  for (int i = 0; i < kSegmentCount; ++i) {
    const std::int32_t offset = littleEndian32(segments + i * kSegmentEntrySize);
    const std::int32_t length = littleEndian32(segments + i * kSegmentEntrySize + 4);
    if (offset == -1) continue;  // the segment is absent
    if (offset < 0 || length < 0) return false;
    if (static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length) > fileSize) return false;
  }
  return true;
}

}  // namespace vanto::registration
