/*
 * Reads a project's version from inside a legacy container, through one of two streams: a short
 * text of up to three lines, or a header made of "ver " and a number. Both readers open container
 * and stream through OpenStream, look at no more than the first 1024 bytes and write into the
 * caller's ProjectVersion. When they return false, that structure is unchanged; when they return
 * true, fields the stream does not state still hold what the caller put there. The trace is
 * optional and has no influence on the result.
 */
#include "discovery/legacy_container_readers.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/byte_order.h"
#include "storage/lib_storage.h"

namespace vanto::discovery {
namespace {

using vanto::storage::LibStorage::File;
using vanto::storage::LibStorage::Folder;
using platform::equalsIgnoringAsciiCase;
using platform::leadingInteger;

constexpr std::uint64_t kMessageCapacity = 1024;

// Opens the container and its stream; both null when either is missing.
struct OpenStream {
  std::unique_ptr<Folder> folder;
  std::unique_ptr<File> file;

  OpenStream(const std::u16string& path, const char16_t* name) {
    std::uint64_t capacity = kMessageCapacity;
    // The buffer is handed over for openStorage but not looked at afterwards; a null folder is the
    // only sign of failure used here.
    std::vector<char16_t> message(kMessageCapacity, 0);
    folder = vanto::storage::LibStorage::openStorage(path.c_str(), &capacity, message.data());
    if (folder) file = folder->openFile(name);
  }
  ~OpenStream() {
    // The stream goes before the container it came from.
    file.reset();
    folder.reset();
  }
};

// Reads "%d" from s: blanks, an optional sign and at least one digit.
bool scanDecimal(const char16_t* s, std::size_t n, int* out) {
  std::size_t i = 0;
  while (i < n && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  std::size_t start = i;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
  // Remembers where the digits must begin. If i is still here after the digit loop, the text held
  // only blanks or a lone sign and is refused; anything after the digits is ignored.
  std::size_t digits = i;
  std::string text;
  for (std::size_t k = start; k < i; ++k) text += static_cast<char>(s[k]);
  while (i < n && s[i] >= u'0' && s[i] <= u'9') text += static_cast<char>(s[i++]);
  if (i == digits) return false;
  *out = leadingInteger(text);
  return true;
}

}  // namespace

// For the stream "3.8\nunicode\nx64" the parts "3" and "8" become major and minor, and the project
// is Unicode and x64. An existing but empty stream also returns true, with the version left as it
// was passed in.
bool readContainerProjectVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace) {
  OpenStream open(path, u"VantoVersion");
  if (!open.file) return false;
  char buffer[1024] = {};
  std::uint64_t got = open.file->read(buffer, 1023);
  std::string_view text(buffer, static_cast<std::size_t>(got));
  std::size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);

  std::vector<std::string_view> lines;
  // Stops after three lines, so further text in the stream has no effect.
  while (!text.empty() && lines.size() < 3) {
    // Only the line feed is removed. A carriage return before it stays part of the line and makes
    // the comparisons for flavour and platform fail. Without a line feed, end is npos and substr
    // takes all the remaining text.
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (lines.size() >= 1) {
    std::string_view line = lines[0];
    std::size_t dot = line.find('.');
    version.major = leadingInteger(line.substr(0, dot));
    if (dot == std::string_view::npos) {
      version.minor = 0;
    } else {
      std::string_view rest = line.substr(dot + 1);
      // Cutting at the next full stop keeps further parts out of the minor number: "3.8.1" passes
      // only "8" on.
      version.minor = leadingInteger(rest.substr(0, rest.find('.')));
    }
  }
  // The flavour is compared without regard to case, the platform exactly. A missing line leaves
  // its field untouched instead of resetting it.
  if (lines.size() >= 2) version.isUnicode = equalsIgnoringAsciiCase(lines[1], "unicode");
  if (lines.size() >= 3) version.isX64 = lines[2] == "x64";
  if (trace) {
    trace->reader = u"legacy project container, version stream";
    trace->source = u"the stream VantoVersion, line 1 for the release";
    if (lines.empty()) trace->fellBack(u"release 0.0: the stream is empty");
    auto endsInReturn = [](std::string_view line) { return !line.empty() && line.back() == '\r'; };
    if (lines.size() < 2)
      trace->fellBack(u"flavour ASCII: the stream has no line 2");
    else if (!version.isUnicode)
      trace->fellBack(endsInReturn(lines[1]) ? u"flavour ASCII: line 2 ends in a carriage return, which is part of it"
                                             : u"flavour ASCII: line 2 is not \"unicode\"");
    if (lines.size() < 3)
      trace->fellBack(u"platform x86: the stream has no line 3");
    else if (!version.isX64)
      trace->fellBack(endsInReturn(lines[2]) ? u"platform x86: line 3 ends in a carriage return, which is part of it"
                                             : u"platform x86: line 3 is not exactly \"x64\" (case counts)");
    trace->fellBack(u"no release or revision: the stream does not state them");
  }
  return true;
}

bool readProjectStreamVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace) {
  OpenStream open(path, u"Project");
  if (!open.file) return false;
  unsigned char buffer[1024] = {};
  std::size_t got = static_cast<std::size_t>(open.file->read(buffer, sizeof buffer));

  int number = 0;
  bool unicode;
  // The single-byte form can be tested first without catching the other one: in little-endian
  // UTF-16 the second byte of "ver " is zero, not "e".
  if (got >= 4 && equalsIgnoringAsciiCase(std::string_view(reinterpret_cast<char*>(buffer), 4), "ver ")) {
    unicode = false;
    std::u16string digits;
    // Each byte is widened to one unit so that scanDecimal can serve both forms; a zero byte ends
    // the number.
    for (std::size_t i = 4; i < got && buffer[i] != 0; ++i) digits += static_cast<char16_t>(buffer[i]);
    if (!scanDecimal(digits.data(), digits.size(), &number)) return false;
  } else if (got >= 8) {
    std::u16string units;
    // Testing i + 1 keeps the two-byte load inside the bytes read and drops an odd last byte.
    for (std::size_t i = 0; i + 1 < got; i += 2) {
      const char16_t c = platform::loadLe16(buffer + i);
      if (c == 0) break;
      units += c;
    }
    // A zero unit may have ended the loop early, so the length is checked before the first four
    // units are compared.
    if (units.size() < 4 || !equalsIgnoringAsciiCase(std::u16string_view(units).substr(0, 4), u"ver ")) return false;
    unicode = true;
    if (!scanDecimal(units.data() + 4, units.size() - 4, &number)) return false;
  } else {
    return false;
  }
  version.isUnicode = unicode;
  version.major = 3;
  // Integer division drops the last two digits: "ver 30800" gives 308 and thus minor 8, and 30899
  // gives the same.
  version.minor = number / 100 - 300;
  if (trace) {
    trace->reader = u"legacy project container, project stream";
    trace->source = std::u16string(u"the header of the stream Project (") + (unicode ? u"UTF-16" : u"single-byte") +
                    u" \"ver\" and a number)";
    trace->fellBack(u"platform x86, no release or revision: the header does not state them");
  }
  return true;
}

}  // namespace vanto::discovery
