/*
 * Writes UTF-16 text to the standard streams and formats strings for output. Each write picks its
 * route anew: a Windows console gets the UTF-16 units directly, while everything else gets UTF-8
 * bytes through the C stream. jsonString and padded only build strings, which the caller then
 * passes to a write function.
 */
#include "console_output.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/text.h"

namespace vanto::tool {

void useBinaryStandardStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

bool isTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void write(std::FILE* stream, std::u16string_view text) {
#ifdef _WIN32
  HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, so redirected output falls through to the
  // UTF-8 path.
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    // WriteConsoleW bypasses the C stream's buffer; without the flush, text buffered earlier would
    // appear after this one.
    std::fflush(stream);
    DWORD written = 0;
    WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
#endif
  std::string bytes = platform::toUtf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

void writeLine(std::FILE* stream, std::u16string_view text) {
  write(stream, text);
  write(stream, u"\n");
}

std::u16string jsonString(std::u16string_view text) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string out = u"\"";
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

// Never shortens: "ab" at width 4 gains two blanks, while "abcdef" stays as it is.
std::u16string padded(std::u16string_view text, size_t width) {
  std::u16string out(text);
  if (out.size() < width) out.append(width - out.size(), u' ');
  return out;
}

}  // namespace vanto::tool
