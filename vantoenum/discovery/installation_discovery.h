// Finding the installations of a machine: registered ones first, then installation-free copies.
#pragma once

#include <vector>

#include "discovery/records.h"

namespace vanto::discovery {

// Every installation that passes the folder analysis, in discovery order: HKLM "SOFTWARE\Quorvex" (64-bit view,
// then 32-bit view), "SOFTWARE\VANTO" (likewise), then the copies below the local application data, program files
// and 32-bit program files folders. Neither sorted nor freed of duplicates; never fails. Systems without a
// registry find nothing.
std::vector<InstallationRecord> discoverInstallations();

}  // namespace vanto::discovery
