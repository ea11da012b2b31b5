// The portable backend: a container held in one file of the system's own key-value database format.
#pragma once

#include <memory>

#include "storage/base_storage.h"

namespace vanto::storage {

// Opens the database file at path read-only, the 32-bit variant first, then the 64-bit one. kOk or kFail
// (the system's last error then tells why).
Result openPortableStorage(const char16_t* path, std::unique_ptr<IBaseStorage>* storage);

}  // namespace vanto::storage
