/*
 * Feeds arbitrary bytes to executableArchitectureOf and traps unless it returns 0 or 1 or throws
 * Failure.
 */
#include <cstddef>
#include <cstdint>
#include "image/executable_architecture.h"
#include "platform/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    int code = vanto::image::executableArchitectureOf(data, size);
    if (code != 0 && code != 1) __builtin_trap();
  } catch (const vanto::platform::Failure&) {
  }
  return 0;
}
