// Writing the registry entries of a type library, machine-wide when elevated, for the current user otherwise.
#pragma once

#include "platform/failure.h"
#include "registration/type_library_record.h"

namespace vanto::registration {

// Builds the record from the library file. False when the file cannot be opened or the library's attributes
// cannot be read; raises platform::Failure when the full path cannot be had or the library cannot be loaded.
bool readTypeLibraryRecord(const wchar_t* path, TypeLibraryRecord& record);

// Replaces whatever is registered under the record's LIBID below Software\Classes\Typelib of the local machine
// (elevated) or of the current user, in the record's registry view, by the six keys of the record. Raises
// platform::Failure on the first failure; keys written before it stay.
void writeTypeLibraryRecord(const TypeLibraryRecord& record, bool elevated);

// The whole registration: the elevation test, the record, then the keys.
bool registerTypeLibrary(const wchar_t* path);

}  // namespace vanto::registration
