// Helpers shared by the exported discovery functions.
#pragma once

#include <wchar.h>

#include <string>

#include "discovery/records.h"

namespace vanto::discovery {

// The constant empty string returned for anything missing.
inline const wchar_t* emptyExportString() { return L""; }

// A value of a property map as the exports return it: into the map's storage, or the empty constant.
inline const wchar_t* lookupExport(const PropertyMap& map, const wchar_t* name) {
  if (name == nullptr) return emptyExportString();
  auto it = map.find(std::u16string(reinterpret_cast<const char16_t*>(name)));
  return it == map.end() ? emptyExportString() : reinterpret_cast<const wchar_t*>(it->second.c_str());
}

}  // namespace vanto::discovery
