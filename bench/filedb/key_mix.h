// The mixing function that turns record numbers into the benchmarks' keys, the same in every program.
#pragma once

#include <cstdint>

namespace vanto::bench {

inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace vanto::bench
