// Little-endian integers in byte buffers: every integer of a file format is read and written through these,
// never by casting a structure over the bytes, so that the code is the same on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vanto::platform {

inline std::uint16_t loadLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t loadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint64_t loadLe64(const std::uint8_t* p) {
  return std::uint64_t(loadLe32(p)) | std::uint64_t(loadLe32(p + 4)) << 32;
}

inline void storeLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}

inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

inline void storeLe64(std::uint8_t* p, std::uint64_t v) {
  storeLe32(p, std::uint32_t(v));
  storeLe32(p + 4, std::uint32_t(v >> 32));
}

// A field as wide as T (16, 32 or 64 bits), for formats whose field width is a template parameter.
template <class T>
inline T loadLe(const std::uint8_t* p) {
  static_assert(std::is_unsigned_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  if constexpr (sizeof(T) == 2)
    return loadLe16(p);
  else if constexpr (sizeof(T) == 4)
    return loadLe32(p);
  else
    return loadLe64(p);
}

template <class T>
inline void storeLe(std::uint8_t* p, T v) {
  static_assert(std::is_unsigned_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  if constexpr (sizeof(T) == 2)
    storeLe16(p, v);
  else if constexpr (sizeof(T) == 4)
    storeLe32(p, v);
  else
    storeLe64(p, v);
}

// Reverses the bytes of every whole 4-byte word of the buffer in place (an 8-byte field is two words, each
// reversed on its own): what reads a file written on a host of the other byte order.
inline void reverseWords(std::uint8_t* p, std::size_t size) {
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint8_t a = p[i], b = p[i + 1];
    p[i] = p[i + 3];
    p[i + 1] = p[i + 2];
    p[i + 2] = b;
    p[i + 3] = a;
  }
}

}  // namespace vanto::platform
