// Ranges of bytes whose offset and length come from a file: the test never forms offset + length, which wraps
// around for an offset near the top of the range and would then pass a check against the size.
#pragma once

#include <cstdint>

namespace vanto::platform {

// True when [offset, offset + length) lies inside [0, size).
constexpr bool rangeWithin(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace vanto::platform
