/*
 * Runs typeLibraryFitsItsFile on arbitrary bytes; the answer is ignored, only surviving counts.
 */
#include <cstddef>
#include <cstdint>

#include "registration/type_library_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vanto::registration::typeLibraryFitsItsFile(data, size);
  return 0;
}
