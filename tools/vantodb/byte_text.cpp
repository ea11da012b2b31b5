/*
 * Converts bytes to text and back in two notations, escaped text and plain hexadecimal digits. The
 * escaping direction walks the bytes and lets keptSequence decide whether a non-ASCII character
 * may stay as it is; the decoders share hexDigit and accept digits of either case. Both decoders
 * clear their output first and may leave a decoded beginning in it when they return false.
 */
#include "byte_text.h"

#include <cstdint>

namespace vanto::tool {
namespace {

const char kHex[] = "0123456789abcdef";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at the start of s for a character from U+00A0 on (no overlong
// forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
std::size_t keptSequence(std::string_view s) {
  // Reads the first byte unchecked, so s must not be empty.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t n = b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC0 ? 2 : 0;
  if (n == 0 || s.size() < n) return 0;
  // The mask keeps the lead byte's payload. For C3 A9, n is 2 and the mask 0x1F: 0xC3 gives 3, and
  // 3 << 6 | 0x29 is 0xE9.
  std::uint32_t c = b(0) & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    c = c << 6 | (b(i) & 0x3F);
  }
  // Indexed by length: a smaller value is an overlong form or, with two bytes, a control
  // character. C2 85 is U+0085, below 0xA0, so its bytes get escaped.
  static const std::uint32_t kLeast[] = {0, 0, 0xA0, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string escapedText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Doubling the backslash lets the decoder tell a literal one from the start of an escape.
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t n = c >= 0x80 ? keptSequence(bytes.substr(i)) : 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      // Only this one byte is consumed; the next is judged afresh and may start a character that
      // is kept.
      ++i;
    }
  }
  return out;
}

bool fromEscapedText(std::string_view text, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
      continue;
    }
    // Four characters are needed from i on: "\x4" has three and fails here.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    const int high = hexDigit(text[i + 2]), low = hexDigit(text[i + 3]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high << 4 | low);
    // Together with the loop's own increment this skips all four characters of the escape.
    i += 3;
  }
  return true;
}

std::string hexText(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char b : bytes) {
    const unsigned char c = static_cast<unsigned char>(b);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Empty text is valid and gives no bytes; "4a" gives the single byte 0x4A.
bool fromHexText(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high << 4 | low);
  }
  return true;
}

}  // namespace vanto::tool
