// The text project scanner against a plain reference that holds whole lines, and against itself fed in pieces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/project_text_reader.h"
#include "discovery/version_numbers.h"
#include "platform/ascii_text.h"

using vanto::discovery::TextProjectScanner;
using vanto::discovery::TextVersionEntry;

namespace {

// Reads the input as a text stream does (CR LF becomes LF), splits it into lines and applies the rules to the
// first line that holds the key.
std::optional<TextVersionEntry> reference(std::string_view input) {
  std::string text;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.size() < 13) continue;
    std::size_t key = line.find("VANTO_Version");
    if (key == std::string_view::npos) continue;
    std::size_t open = line.find('"', key + 13);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(open + 1, close - open - 1);
    std::string_view parts[4];
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
      std::size_t stop = value.find('.', pos);
      if (stop == std::string_view::npos) {
        parts[i] = value.substr(std::min(pos, value.size()));
        pos = value.size() + 1;
        break;
      }
      parts[i] = value.substr(pos, stop - pos);
      pos = stop + 1;
    }
    if (pos <= value.size()) parts[3] = value.substr(pos);
    TextVersionEntry e;
    e.major = vanto::platform::leadingInteger(parts[0]);
    e.minor = vanto::platform::leadingInteger(parts[1]);
    e.release = vanto::platform::leadingInteger(parts[2]);
    e.revision = vanto::platform::leadingInteger(parts[3]);
    e.isX64 = value.size() >= 3 && value.find("x64") != std::string_view::npos;
    return e;
  }
  return std::nullopt;
}

bool same(const std::optional<TextVersionEntry>& a, const std::optional<TextVersionEntry>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->major == b->major && a->minor == b->minor && a->release == b->release && a->revision == b->revision &&
         a->isX64 == b->isX64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the piece size, the rest is the file.
  std::size_t piece = size > 0 ? data[0] % 17 + 1 : 1;
  const char* text = reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0);
  std::size_t length = size > 0 ? size - 1 : 0;

  std::optional<TextVersionEntry> whole = vanto::discovery::scanTextProject(text, length);
  TextProjectScanner scanner;
  for (std::size_t at = 0; at < length; at += piece) scanner.feed(text + at, std::min(piece, length - at));
  if (!same(scanner.finish(), whole)) __builtin_trap();
  if (!same(reference(std::string_view(text, length)), whole)) __builtin_trap();
  return 0;
}
