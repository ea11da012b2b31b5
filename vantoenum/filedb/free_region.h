// A free region of a database file: size bytes at address.
#pragma once

#include <cstdint>

namespace vanto::filedb {

template <class T>
struct FreeRegion {
  std::uint32_t size = 0;
  T address = 0;
};

}  // namespace vanto::filedb
