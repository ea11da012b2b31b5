/*
 * Turns key bytes into the 31-bit hashes that choose a record's bucket and start entry; entries
 * keep the hash, so changed arithmetic would leave stored records unfindable.
 */
#include "filedb/hash_functions.h"

#include "platform/byte_order.h"

namespace vanto::filedb {
namespace {

constexpr std::uint32_t k31Bits = 0x7FFFFFFFu;

// A byte taken as a signed 8-bit number and widened with its sign.
std::uint32_t signedByte(std::uint8_t b) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b))); }

}  // namespace

std::uint32_t currentHash(const std::uint8_t* bytes, std::uint32_t length) {
  if (length < 1 || bytes == nullptr) return 0;
  std::uint32_t h = length;
  std::uint32_t groups = length >> 2;
  std::uint32_t rest = length & 3;
  for (; groups > 0; --groups, bytes += 4) {
    h += platform::loadLe16(bytes);
    h ^= (h << 16) ^ (platform::loadLe16(bytes + 2) << 11);
    h += h >> 11;
  }
  // Mixes the bytes left after the groups of four: 7 bytes leave 3. The odd last byte is
  // sign-extended, so 0x80 counts as 0xFFFFFF80.
  switch (rest) {
    case 3:
      h += platform::loadLe16(bytes);
      h ^= h << 16;
      h ^= signedByte(bytes[2]) << 18;
      h += h >> 11;
      break;
    case 2:
      h += platform::loadLe16(bytes);
      h ^= h << 11;
      h += h >> 17;
      break;
    case 1:
      h += signedByte(bytes[0]);
      h ^= h << 10;
      h += h >> 1;
      break;
    default:
      break;
  }
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 2;
  h += h >> 15;
  h ^= h << 10;
  return h & k31Bits;
}

std::uint32_t legacyHash(const std::uint8_t* bytes, std::uint32_t length) {
  // Null counts as empty, which yields 12345 here but 0 in currentHash.
  if (bytes == nullptr) length = 0;
  std::uint32_t h = length * 596579247u;
  // Shifts run 0, 5, 10, 15, 20, then 25 % 24 = 1; at most 23, so each byte fits within 31 bits.
  for (std::uint32_t i = 0; i < length; ++i) h = (h + (std::uint32_t(bytes[i]) << ((5 * i) % 24))) & k31Bits;
  return (12345u - h * 1043968405u) & k31Bits;
}

}  // namespace vanto::filedb
