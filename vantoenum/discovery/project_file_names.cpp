/*
 * Examines paths purely as text, without touching the file system. The view that fileExtension
 * returns points into the caller's path and must not outlive it.
 */
#include "discovery/project_file_names.h"

#include "platform/ascii_text.h"

namespace vanto::discovery {

bool endsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view suffix) {
  // The length test has to come first, as the subtraction would wrap around for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() &&
         platform::equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

std::u16string_view fileExtension(std::u16string_view path) {
  size_t nameStart = path.find_last_of(u"\\/");
  nameStart = nameStart == std::u16string_view::npos ? 0 : nameStart + 1;
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos || dot < nameStart) return {};
  return path.substr(dot);
}

}  // namespace vanto::discovery
