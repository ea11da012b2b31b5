// The exported installation functions.
#include "vantoenum.h"

#include <new>
#include <vector>

#include "discovery/exported_strings.h"
#include "discovery/installation_discovery.h"
#include "discovery/property_encoding.h"

struct InstallationInfo {
  std::vector<vanto::discovery::PropertyMap> installations;
};

using namespace vanto::discovery;

namespace {
// The contract promises a handle: when not even an empty one can be had, this empty one stands in.
InstallationInfo outOfMemoryHandle;
}  // namespace

extern "C" InstallationInfo* openInstallationInfo(void) {
  InstallationInfo* info = new (std::nothrow) InstallationInfo;
  if (!info) return &outOfMemoryHandle;
  // When memory runs out while filling it, the handle shows what fitted.
  try {
    for (const InstallationRecord& record : discoverInstallations())
      info->installations.push_back(installationProperties(record));
  } catch (...) {
  }
  return info;
}

extern "C" int getNumberOfInstallations(InstallationInfo* info) {
  return info ? static_cast<int>(info->installations.size()) : 0;
}

extern "C" const wchar_t* getInstallationProperty(InstallationInfo* info, int index, const wchar_t* name) {
  if (!info || index < 0 || static_cast<size_t>(index) >= info->installations.size()) return emptyExportString();
  try {
    return lookupExport(info->installations[static_cast<size_t>(index)], name);
  } catch (...) {
    return emptyExportString();
  }
}

extern "C" void closeInstallationInfo(InstallationInfo* info) {
  static_assert(sizeof(wchar_t) == 2, "the exports speak UTF-16");
  if (!info || info == &outOfMemoryHandle) return;
  delete info;
}
