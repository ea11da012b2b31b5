#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "image/executable_architecture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    int code = vanto::image::executableArchitectureOf(data, size);
    if (code != 0 && code != 1) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
