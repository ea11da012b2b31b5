// Reads fuzzed bytes as escaped text and as hexadecimal digits, and turns them into both forms and back: any input
// ends in a result, and every form gives back exactly the bytes it was made from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string back;
  if (!vanto::tool::fromEscapedText(vanto::tool::escapedText(input), back) || back != input) __builtin_trap();
  if (!vanto::tool::fromHexText(vanto::tool::hexText(input), back) || back != input) __builtin_trap();
  // The form never holds the separators of dump's lines.
  if (vanto::tool::escapedText(input).find_first_of("\t\n\r") != std::string::npos) __builtin_trap();
  std::string parsed;
  if (vanto::tool::fromEscapedText(input, parsed) &&
      (!vanto::tool::fromEscapedText(vanto::tool::escapedText(parsed), back) || back != parsed))
    __builtin_trap();
  vanto::tool::fromHexText(input, parsed);
  return 0;
}
