// The type info reordering of the selector's build step, on arbitrary bytes: it either reorders or refuses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "typelib_order/type_info_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> order = {
      "CSelector", "ISelector", "IProject", "IModelData", "IModelIdentifiers", "IIdentifier", "IDimData",
      "IDomain", "IData", "IInfo", "IDENTIFIER_TYPE", "ELEMENT_PASS_MODE", "ISet", "REPLACE_MODE", "ROWCOL_MODE",
      "IScalar", "IProcedure", "STORAGE_TYPE", "ARGUMENT_TYPE", "VANTO_STARTUPMODE"};
  const std::vector<std::uint8_t> image(data, data + size);
  try {
    std::vector<std::uint8_t> out = vanto::selector::typelib::reorderTypeInfos(image, order);
    // A reordered library is the same size and is itself reorderable back into the same order.
    if (out.size() != image.size()) __builtin_trap();
    if (vanto::selector::typelib::reorderTypeInfos(out, order) != out) __builtin_trap();
  } catch (const vanto::selector::typelib::TypeLibraryFormatError&) {
  }
  return 0;
}
