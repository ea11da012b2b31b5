// Deciding whether a folder holds a usable installation, and which release, flavour and platform it is.
#pragma once

#include <optional>
#include <string>

#include "discovery/records.h"

namespace vanto::discovery {

// Fills major, minor, release, revision, isUnicode and isX64 from the folder's engine library
// ("Bin\libvanto3.dll", else "Bin\libvanto.dll") and "Bin\ReleaseStamp.txt". Returns false, and raises
// nothing, when the folder holds no usable installation. path, isViewer and isInstallFree are not touched.
bool analyseInstallationFolder(InstallationRecord& record) noexcept;

// The engine library of an installation folder: the first of the two names that opens for reading.
std::optional<std::u16string> findEngineLibrary(const std::u16string& folder);

// Text of a single-byte text file as a wide stream in text mode reads it (each byte the unit of its value,
// CR LF as LF); empty when the file cannot be opened.
std::optional<std::u16string> readSingleByteTextFile(const std::u16string& path);

}  // namespace vanto::discovery
