#include "platform/error.h"
#include "storage/format_error_text.h"

namespace vanto::storage {

std::u16string systemErrorText(std::uint32_t code, const std::u16string& path) {
  // The inserts are filled here, not by the system, which leaves them as written.
  const std::u16string text = platform::systemMessage(code);
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%1" and "%1!s!" take the path; "%%" is a percent sign; any other insert stays as written.
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u'1' &&
        (i + 2 >= text.size() || text[i + 2] < u'0' || text[i + 2] > u'9')) {
      out += path;
      i += 1;
      if (i + 3 < text.size() && text[i + 1] == u'!' && text[i + 2] == u's' && text[i + 3] == u'!') i += 3;
    } else if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u'%') {
      out += u'%';
      i += 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace vanto::storage
