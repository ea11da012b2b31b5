#include <cstddef>
#include <cstdint>
#include <string>

#include "enlister_arguments.h"
#include "platform/byte_order.h"

// The input is read as UTF-16 units; the first unit's low byte chooses how much of it is taken as the tool's
// own path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(vanto::platform::loadLe16(data + i));
  const std::size_t pathLength = text.empty() ? 0 : (text[0] & 0xFF) % (text.size() + 1);
  const std::u16string ownPath = text.substr(0, pathLength);
  const std::u16string rest = vanto::enlister::argumentsAfterProgramName(text, ownPath);
  if (rest.size() > text.size()) __builtin_trap();
  const std::vector<std::u16string> arguments = vanto::enlister::splitArguments(rest);
  std::size_t total = 0;
  for (const std::u16string& a : arguments) total += a.size();
  if (total > rest.size()) __builtin_trap();
  vanto::enlister::EnlisterOptions options;
  std::string error;
  if (vanto::enlister::parseEnlisterArguments(arguments, options, error) && options.image.empty()) __builtin_trap();
  return 0;
}
