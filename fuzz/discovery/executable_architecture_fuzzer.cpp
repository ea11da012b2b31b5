/*
 * Feeds raw bytes to the architecture detector, which must return 0 or 1 or throw
 * std::runtime_error.
 */
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "discovery/executable_architecture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any other exception type escapes and ends the run as a crash.
  try {
    int code = vanto::discovery::executableArchitectureOf(data, size);
    if (code != 0 && code != 1) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
