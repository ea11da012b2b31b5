// A check of the whole of a stand-alone type library file ("MSFT" format) before the system's loader reads it:
// the loader trusts every offset and count in the file, and a cut-off or damaged file can bring the calling
// process down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vanto::registration {

// Reads up to size bytes at offset into out; returns how many were read.
using ReadAt = std::function<std::size_t(std::uint64_t offset, void* out, std::size_t size)>;

// False when the file starts like an MSFT type library but anything the loader follows leaves its place: the
// header, the type-info table and the segment directory must fit the file and every segment lie inside it;
// names, strings, GUIDs, type descriptions, array descriptions, references, imports, custom data and each
// type info's functions, variables and parameters must point inside the segment they belong to, chains must
// end, and the name and string tables must read whole, entry after entry. Files in any other format (a
// module holding a type library, an older format) are left to the loader: true.
bool typeLibraryFitsItsFile(const ReadAt& readAt, std::uint64_t fileSize);
// The same for a file held in memory.
bool typeLibraryFitsItsFile(const std::uint8_t* data, std::size_t size);

}  // namespace vanto::registration
