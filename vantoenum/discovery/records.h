// The records that discovery, project detection and selection work on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vanto::discovery {

// One discovered installation.
struct InstallationRecord {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t release = -1;
  std::int32_t revision = -1;
  bool isUnicode = false;
  bool isX64 = false;
  bool isViewer = false;
  std::u16string path;  // without a trailing backslash
  bool isInstallFree = false;
};

// The release a project file needs; -1 in release or revision: not stated by the file.
struct ProjectVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t release = -1;
  std::int32_t revision = -1;
  bool isUnicode = false;
  bool isX64 = false;
};

// Property name -> value. std::u16string compares unit by unit: case-sensitive, no normalisation.
using PropertyMap = std::map<std::u16string, std::u16string>;

}  // namespace vanto::discovery
