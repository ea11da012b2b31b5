// The few pieces of JSON the tool writes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery/records.h"

namespace vanto::tools {

// A JSON string literal, quotes included. Control characters and the characters that JSON reserves are escaped;
// everything else stays as it is (the output is UTF-8).
std::u16string jsonString(std::u16string_view text);

// An object of string members in the order given, on one line.
std::u16string jsonObject(const std::vector<std::pair<std::u16string, std::u16string>>& members);

// The members of a property map, in the order of the given names; names the map lacks are left out.
std::vector<std::pair<std::u16string, std::u16string>> jsonMembers(const discovery::PropertyMap& map,
                                                                   const std::vector<const char16_t*>& names);

}  // namespace vanto::tools
