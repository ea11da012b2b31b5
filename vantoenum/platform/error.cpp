/*
 * Trims trailing line breaks and blanks from system messages; a text of nothing else becomes
 * empty.
 */
#include "platform/error.h"

namespace vanto::platform {

std::u16string errorText(ErrorCode code) {
  std::u16string text = systemMessage(code);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
  return text;
}

}  // namespace vanto::platform
