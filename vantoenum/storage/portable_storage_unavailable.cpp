// Stands in for the portable backend until the database engine is part of the build: no file is a portable
// container, and the system's error for the path is what an open attempt leaves.
#include "platform/error.h"
#include "platform/file.h"
#include "storage/portable_storage.h"

namespace vanto::storage {

Result openPortableStorage(const char16_t* path, std::unique_ptr<IBaseStorage>* storage) {
  storage->reset();
  platform::File file;
  if (file.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting))
    platform::setLastError(platform::errorInvalidParameter());
  return kFail;
}

}  // namespace vanto::storage
