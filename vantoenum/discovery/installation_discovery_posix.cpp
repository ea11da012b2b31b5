/*
 * Gives an empty list on systems that have no registry to search.
 */
#include "discovery/installation_discovery.h"

namespace vanto::discovery {

std::vector<InstallationRecord> discoverInstallations() { return {}; }

}  // namespace vanto::discovery
