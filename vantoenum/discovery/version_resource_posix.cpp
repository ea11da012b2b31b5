#include "discovery/version_resource.h"
#include "platform/failure.h"

namespace vanto::discovery {

std::u16string readVersionString(const std::u16string&, const std::u16string&) {
  // POSIX systems have no version-resource API: every file reads as having no version resource.
  throw platform::Failure("Unable to get dll version info size.");
}

}  // namespace vanto::discovery
