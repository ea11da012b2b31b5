// Conversions between the system's UTF-16 strings and byte strings.
//
// Two byte encodings exist: UTF-8, used for native (POSIX) file names and for console output, and the
// system's single-byte default-locale text, where units U+0000..U+00FF map to the byte of the same value.
#pragma once

#include <string>
#include <string_view>

namespace vanto::platform {

// UTF-16 -> UTF-8. A lone surrogate U+DC80..U+DCFF becomes the byte 0x80..0xFF it stands for (see fromUtf8);
// other unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 -> UTF-16. Each byte of a malformed sequence becomes the lone surrogate U+DC00 + byte, so that any
// byte string (a native file name in Latin-1, say) survives the round trip through toUtf8 unchanged.
std::u16string fromUtf8(std::string_view text);

// Single-byte default-locale text -> UTF-16: each byte becomes the unit of the same value.
std::u16string widenLatin1(std::string_view bytes);
// UTF-16 -> single-byte text. Returns false (and leaves out nothing) when a unit above U+00FF occurs.
bool narrowLatin1(std::u16string_view text, std::string& out);

#ifdef _WIN32
// Windows' wchar_t is 16 bits: the same units, seen through the Win32 type.
inline const wchar_t* asWide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline std::u16string fromWide(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }
inline std::u16string fromWide(const wchar_t* s, size_t n) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), n);
}
#endif

}  // namespace vanto::platform
