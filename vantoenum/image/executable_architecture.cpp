/*
 * Tells PE32 from PE32+ by following the DOS header's offset to the signature and on to the
 * optional header's magic. One template does the walk and raises a Failure at the first step that
 * does not hold; the two entry points differ only in the reader they hand it. A reader reports how
 * many bytes it delivered, and the template treats a short count as a failed read.
 */
#include "image/executable_architecture.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/failure.h"
#include "platform/file.h"

namespace vanto::image {
namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kLfanewOffset = 60;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

// Where the bytes come from: a file read piece by piece, or a buffer.
template <typename ReadAt>
int architectureFrom(ReadAt readAt) {
  std::uint8_t dos[kDosHeaderSize];
  if (readAt(0, dos, kDosHeaderSize) < kDosHeaderSize) throw platform::Failure("Unable to read IMAGE_DOS_HEADER.");
  const std::int32_t lfanew = static_cast<std::int32_t>(platform::loadLe32(dos + kLfanewOffset));
  std::uint8_t signature[4];
  // A negative offset lies before the start of the file: no signature can be read there.
  if (lfanew < 0 || readAt(static_cast<std::uint64_t>(lfanew), signature, 4) < 4)
    throw platform::Failure("Unable to determine signature from");
  if (std::memcmp(signature, "PE\0\0", 4) != 0) throw platform::Failure("Inappropriate executable type");
  std::uint8_t magic[2];
  // The magic opens the optional header, behind the 4-byte signature and the file header: with
  // lfanew 128 it is read at 128 + 4 + 20 = 152. Widening before the addition keeps a large offset
  // from overflowing 32 bits.
  if (readAt(static_cast<std::uint64_t>(lfanew) + 4 + kFileHeaderSize, magic, 2) < 2)
    throw platform::Failure("Unable to read IMAGE_OPTIONAL_HEADER from");
  const std::uint16_t value = platform::loadLe16(magic);
  if (value == kMagicPe32) return kArchitectureX86;
  if (value == kMagicPe32Plus) return kArchitectureX64;
  throw platform::Failure("Unable to determine executable architecture type");
}

}  // namespace

int readExecutableArchitecture(const std::u16string& path) {
  platform::File file;
  if (!file.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting))
    throw platform::Failure("Unable to read open file");
  return architectureFrom([&](std::uint64_t offset, void* out, std::size_t n) -> std::size_t {
    std::size_t got = 0;
    return file.readAt(offset, out, n, &got) ? got : 0;
  });
}

int executableArchitectureOf(const std::uint8_t* data, std::size_t size) {
  return architectureFrom([&](std::uint64_t offset, void* out, std::size_t n) -> std::size_t {
    // Must precede the subtraction below, which would wrap for an offset beyond the end.
    if (offset >= size) return 0;
    std::size_t got = static_cast<std::size_t>(size - offset) < n ? static_cast<std::size_t>(size - offset) : n;
    std::memcpy(out, data + offset, got);
    return got;
  });
}

}  // namespace vanto::image
