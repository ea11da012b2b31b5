/*
 * Converts between UTF-16 and two byte encodings without keeping any state. fromUtf8 turns bytes
 * it cannot decode into lone low surrogates and toUtf8 turns these back into bytes, so both must
 * agree on the range U+DC80 to U+DCFF. The Latin-1 pair maps one byte to one unit, and narrowing
 * fails where a unit does not fit.
 */
#include "platform/text.h"

namespace vanto::platform {

namespace {

// A byte that is no part of valid UTF-8 travels as the lone low surrogate U+DC00 + byte. Valid UTF-8 never
// encodes a surrogate, so every byte string comes back from its UTF-16 form unchanged.
constexpr char32_t kEscapedByteBase = 0xDC00;
constexpr char32_t kEscapedByteFirst = 0xDC80;
constexpr char32_t kEscapedByteLast = 0xDCFF;

}  // namespace

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Real pairs must be tested before escaped bytes, since their low half can lie in the same
    // range: D800 DC80 is U+10080, not an escaped byte 80.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= kEscapedByteFirst && c <= kEscapedByteLast) {
      out += static_cast<char>(c - kEscapedByteBase);
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string fromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else { out += static_cast<char16_t>(kEscapedByteBase + b); ++i; continue; }
    // The whole sequence has to fit into the text; a lead byte cut off at the end is escaped like
    // any malformed one.
    bool ok = i + extra < text.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      unsigned char n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (n & 0x3F);
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms, which would otherwise come back shorter. Only the lead byte is
    // escaped and decoding resumes at the next one: C0 80 becomes DCC0, then 80 is no lead byte
    // and becomes DC80.
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += static_cast<char16_t>(kEscapedByteBase + b);
      ++i;
      continue;
    }
    // U+1F600 leaves F600 after the subtraction and becomes D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += extra + 1;
  }
  return out;
}

std::u16string widenLatin1(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  // The cast prevents sign extension where char is signed: byte E9 has to become U+00E9, not
  // U+FFE9.
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

bool narrowLatin1(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (char16_t c : text) {
    // On failure out holds the bytes converted before this unit.
    if (c > 0xFF) return false;
    out += static_cast<char>(c);
  }
  return true;
}

}  // namespace vanto::platform
