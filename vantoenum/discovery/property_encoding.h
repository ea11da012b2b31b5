// The text forms in which the property maps of installations and projects report values.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/records.h"

namespace vanto::discovery {

// Plain decimal: digits, a leading minus for negative values, no leading zeros, no grouping.
std::u16string decimal(std::int32_t value);
inline const char16_t* flavorName(bool isUnicode) { return isUnicode ? u"Unicode" : u"ASCII"; }
inline const char16_t* platformName(bool isX64) { return isX64 ? u"x64" : u"x86"; }
inline const char16_t* yesNo(bool flag) { return flag ? u"Yes" : u"No"; }

// The nine entries of an installation.
PropertyMap installationProperties(const InstallationRecord& record);

}  // namespace vanto::discovery
