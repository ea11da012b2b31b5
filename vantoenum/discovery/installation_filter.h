// Narrowing the discovered installations to the ones a script asks for: a version range, a platform, a flavour,
// full installations or viewers, installation-free copies or registered ones, and the newest of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "discovery/records.h"
#include "discovery/version_range.h"

namespace vanto::discovery {

// Every criterion left empty lets every installation pass.
struct InstallationFilter {
  std::optional<VersionRange> version;
  std::optional<bool> isX64;
  std::optional<bool> isUnicode;
  std::optional<bool> isViewer;
  std::optional<bool> isInstallFree;
  bool latest = false;  // only the highest version among those that pass; the first found among equals

  bool passes(const InstallationRecord& record) const;  // every criterion but latest
};

// The indices of the records that pass, in their order (discovery order).
std::vector<std::size_t> filterInstallations(const std::vector<InstallationRecord>& records,
                                             const InstallationFilter& filter);

// "x64" or "x86", "Unicode" or "ASCII", in any case; none for any other name.
std::optional<bool> platformIsX64(std::u16string_view name);
std::optional<bool> flavorIsUnicode(std::u16string_view name);

}  // namespace vanto::discovery
