// Fuzz target of the registry script parser: any text, with a few replacements, parses or fails cleanly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "com/registry_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vanto::selector::com;
  std::u16string text;
  text.reserve(size);
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char16_t>(data[i]);
  RegistryReplacements replacements;
  replacements.add(u"APPID", u"{4F7A2D19-B60C-4E83-A5F1-0C39D7E2846B}");
  replacements.add(u"MODULE", u"C:\\x\\VantoSelector.dll");
  replacements.add(u"QUOTE", u"' } {");
  RegistryScriptParseResult result = parseRegistryScript(text, replacements);
  if (!result.ok() && !result.script.roots.empty()) __builtin_trap();
  return 0;
}
