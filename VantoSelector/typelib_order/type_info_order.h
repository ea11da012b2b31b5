// Puts the type infos of a compiled type library (the MSFT layout widl writes) into a given order, without
// re-encoding anything: the 100-byte type info records change places and every reference to a type info of the
// library is moved along with it. Everything else in the file stays byte for byte as the compiler wrote it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vanto::selector::typelib {

class TypeLibraryFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The type infos named in namedOrder come first-to-last in that order. A type info the list does not name must
// be the target of exactly one listed alias, and stands directly after that alias (the compiler names the
// enumeration behind "typedef enum {...} NAME;" itself). Every type info of the library must be placed, and
// each listed name must occur in the library once. Throws TypeLibraryFormatError for a file outside the layout
// this code knows and for an order that does not fit the library.
std::vector<std::uint8_t> reorderTypeInfos(const std::vector<std::uint8_t>& image,
                                           const std::vector<std::string>& namedOrder);

}  // namespace vanto::selector::typelib
