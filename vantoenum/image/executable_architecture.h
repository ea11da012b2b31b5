// The architecture of a PE image, read from its headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/failure.h"

namespace vanto::image {

enum ExecutableArchitecture : int { kArchitectureX86 = 0, kArchitectureX64 = 1 };

// 0 for a PE32 image, 1 for PE32+; raises platform::Failure with a fixed text otherwise. Only the DOS header's
// e_lfanew, the signature and the optional header's magic are looked at.
int readExecutableArchitecture(const std::u16string& path);

// The same reading over bytes in memory (what the file holds).
int executableArchitectureOf(const std::uint8_t* data, std::size_t size);

}  // namespace vanto::image
