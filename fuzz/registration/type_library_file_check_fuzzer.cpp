#include <cstddef>
#include <cstdint>
#include <cstring>

#include "registration/type_library_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vanto::registration::typeLibraryFitsItsFile(
      [&](std::uint64_t offset, void* out, std::size_t n) -> std::size_t {
        if (offset >= size) return 0;
        const std::size_t got = n < size - offset ? n : static_cast<std::size_t>(size - offset);
        std::memcpy(out, data + offset, got);
        return got;
      },
      size);
  return 0;
}
