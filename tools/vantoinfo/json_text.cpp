/*
 * Builds JSON text from strings and property maps: jsonMembers picks and encodes the values, and
 * jsonObject quotes the names and joins the pairs on one line.
 */
#include "json_text.h"

namespace vanto::tools {

std::u16string jsonString(std::u16string_view text) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(text.size() + 2);
  out += u'"';
  for (char16_t c : text) {
    switch (c) {
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default:
        if (c < 0x20) {
          out += u"\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += c;
        }
    }
  }
  out += u'"';
  return out;
}

std::u16string jsonObject(const std::vector<std::pair<std::u16string, std::u16string>>& members) {
  std::u16string out = u"{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += u", ";
    out += jsonString(members[i].first);
    out += u": ";
    // Appended unquoted, because the value must be JSON text already; passing it through
    // jsonString again would quote it twice.
    out += members[i].second;
  }
  out += u"}";
  return out;
}

std::vector<std::pair<std::u16string, std::u16string>> jsonMembers(const discovery::PropertyMap& map,
                                                                   const std::vector<const char16_t*>& names) {
  std::vector<std::pair<std::u16string, std::u16string>> members;
  for (const char16_t* name : names) {
    auto it = map.find(name);
    if (it != map.end()) members.emplace_back(name, jsonString(it->second));
  }
  return members;
}

}  // namespace vanto::tools
