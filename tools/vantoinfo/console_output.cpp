/*
 * Sends UTF-16 text and raw bytes to the standard streams and remembers the first failure on
 * standard output in one process-wide variable. finishOutput has to run last, because it flushes
 * the stream and turns a remembered failure into a message and a failing status. The remaining
 * functions only build strings for callers to write.
 */
#include "console_output.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>

#include "commands.h"
#include "platform/text.h"

namespace vanto::tool {
namespace {

// The first failed write to standard output, as errno told it; 0 while every write went through.
int gOutputError = 0;

void noteWrite(std::FILE* stream, bool ok) {
  // Callers clear or set errno first, so 0 here means no reason was given, and EIO keeps the
  // variable nonzero.
  if (!ok && stream == stdout && gOutputError == 0) gOutputError = errno != 0 ? errno : EIO;
}

// In D83D DE00 neither unit is lone; DE00 by itself is. i must be below text.size().
bool isLoneSurrogate(std::u16string_view text, std::size_t i) {
  char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF) return i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF;
  if (c >= 0xDC00 && c <= 0xDFFF) return i == 0 || text[i - 1] < 0xD800 || text[i - 1] > 0xDBFF;
  return false;
}

}  // namespace

void useBinaryStandardStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void write(std::FILE* stream, std::u16string_view text) {
#ifdef _WIN32
  HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console, so pipes and files take the UTF-8 path below.
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    // Bytes still buffered by stdio would otherwise appear after this text, which bypasses the
    // buffer.
    std::fflush(stream);
    DWORD written = 0;
    BOOL ok = WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (!ok) errno = EIO;
    noteWrite(stream, ok && written == text.size());
    return;
  }
#endif
  std::string bytes = platform::toUtf8(text);
  errno = 0;
  noteWrite(stream, std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size());
}

bool writeBytes(const void* data, std::size_t size) {
  errno = 0;
  bool ok = std::fwrite(data, 1, size, stdout) == size;
  noteWrite(stdout, ok);
  return ok;
}

int finishOutput(int status) {
  errno = 0;
  // fwrite may only have filled a buffer, so a full disk can show up as late as this flush.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteWrite(stdout, false);
  if (gOutputError == 0) return status;
  std::string reason = std::strerror(gOutputError);
  writeLine(stderr, u"vantoinfo: cannot write to standard output: " + platform::fromUtf8(reason));
  // An earlier failure keeps its status: 2 stays 2, while 0 becomes 1.
  return status == kExitOk ? kExitFailure : status;
}

void writeLine(std::FILE* stream, std::u16string_view text) {
  write(stream, text);
  write(stream, u"\n");
}

std::u16string jsonString(std::u16string_view text) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string out = u"\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A lone surrogate has no UTF-8 form: it goes out as an escape, which JSON readers give back as the unit.
    if (isLoneSurrogate(text, i)) {
      out += u"\\u";
      // Takes four bits at a time from the top: D800 gives d, 8, 0, 0.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
      continue;
    }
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

std::u16string shownName(std::u16string_view name) {
  // The leading quote is excluded so that a plain name cannot be mistaken for a literal. An empty
  // name is shown as "".
  bool plain = !name.empty() && name.front() != u' ' && name.back() != u' ' && name.front() != u'"';
  for (std::size_t i = 0; plain && i < name.size(); ++i)
    plain = name[i] >= 0x20 && name[i] != 0x7F && !isLoneSurrogate(name, i);
  return plain ? std::u16string(name) : jsonString(name);
}

std::u16string decimalText(std::uint64_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string padded(std::u16string_view text, size_t width) {
  std::u16string out(text);
  // Longer text is not cut. Width counts UTF-16 units, not screen columns.
  if (out.size() < width) out.append(width - out.size(), u' ');
  return out;
}

}  // namespace vanto::tool
