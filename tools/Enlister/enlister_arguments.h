// The command line of the registration tool: [/u] [/c] [/t:seconds] "image".
#pragma once

#include <string>
#include <vector>

namespace vanto::enlister {

struct EnlisterOptions {
  bool unregister = false;            // /u
  bool perUser = false;               // /c: register for the current user only
  unsigned timeoutSeconds = 60;       // /t:N, how long a server may take before it is given up
  std::u16string image;               // the one argument that is not an option
};

constexpr unsigned kMaximumTimeoutSeconds = 3600;

// The part of a raw command line after the program name. The program name may be quoted, or, as the library
// that starts the tool writes it, be the tool's full path unquoted even when it holds blanks: when the line
// starts with ownPath (compared ignoring ASCII case) followed by a blank or the end, that whole path is skipped.
// Otherwise the name runs to the first blank or tab.
std::u16string argumentsAfterProgramName(const std::u16string& commandLine, const std::u16string& ownPath);

// Splits arguments the way the C runtime does: blanks and tabs separate arguments outside double quotes;
// 2n backslashes before a quote give n backslashes and the quote opens or closes, 2n+1 give n backslashes and
// a literal quote; "" inside quotes is a literal quote; other backslashes are literal.
std::vector<std::u16string> splitArguments(const std::u16string& text);

// Options may come in any order and case ("/u", "-U"); exactly one image must be named. On failure error holds a
// one-line reason.
bool parseEnlisterArguments(const std::vector<std::u16string>& arguments, EnlisterOptions& options,
                            std::string& error);

}  // namespace vanto::enlister
