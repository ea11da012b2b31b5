// Little-endian integers in byte buffers, and the word reversal that reads files of the other byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vanto::filedb {

inline std::uint32_t load16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint64_t load64(const std::uint8_t* p) { return load32(p) | std::uint64_t(load32(p + 4)) << 32; }

inline void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

inline void store64(std::uint8_t* p, std::uint64_t v) {
  store32(p, std::uint32_t(v));
  store32(p + 4, std::uint32_t(v >> 32));
}

// An address field: 4 bytes for T = uint32_t, 8 bytes for T = uint64_t.
template <class T>
inline T loadAddress(const std::uint8_t* p) {
  if constexpr (sizeof(T) == 4)
    return load32(p);
  else
    return load64(p);
}

template <class T>
inline void storeAddress(std::uint8_t* p, T v) {
  if constexpr (sizeof(T) == 4)
    store32(p, v);
  else
    store64(p, v);
}

// Reverses the bytes of every whole word of the buffer in place (8-byte fields are two words, each reversed).
inline void reverseWords(std::uint8_t* p, std::size_t size) {
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint8_t a = p[i], b = p[i + 1];
    p[i] = p[i + 3];
    p[i + 1] = p[i + 2];
    p[i + 2] = b;
    p[i + 3] = a;
  }
}

}  // namespace vanto::filedb
