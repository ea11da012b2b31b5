// The two hash functions by which records are placed. Both give 31-bit values.
#pragma once

#include <cstdint>

namespace vanto::filedb {

enum HashMode : std::uint8_t {
  CurrentHash = 0,
  LegacyHash = 1,
};

std::uint32_t currentHash(const std::uint8_t* bytes, std::uint32_t length);
std::uint32_t legacyHash(const std::uint8_t* bytes, std::uint32_t length);

// The hash of mode (CurrentHash or, for every other value, LegacyHash).
inline std::uint32_t hashKey(std::uint8_t mode, const std::uint8_t* bytes, std::uint32_t length) {
  return mode == CurrentHash ? currentHash(bytes, length) : legacyHash(bytes, length);
}

}  // namespace vanto::filedb
