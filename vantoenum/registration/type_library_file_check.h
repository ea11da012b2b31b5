// A bounds check of stand-alone type library files ("MSFT" format) before the system's loader reads them: the
// loader trusts the segment directory, and a cut-off or damaged file can bring the calling process down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vanto::registration {

// Reads up to size bytes at offset into out; returns how many were read.
using ReadAt = std::function<std::size_t(std::uint64_t offset, void* out, std::size_t size)>;

// False when the file starts like an MSFT type library but its header, type-info table or segment directory
// does not fit in fileSize bytes, or a segment lies outside the file. Files in any other format (a module
// holding a type library, an older format) are left to the loader: true.
bool typeLibraryFitsItsFile(const ReadAt& readAt, std::uint64_t fileSize);

}  // namespace vanto::registration
