/*
 * Turns the tool's raw command line into options in three steps: the program name is removed, the
 * rest is split into arguments, and these are read as options and one image path. Each step takes
 * only the result of the one before, and nothing here calls the system or keeps state. Splitting
 * also removes the quotes, so the last step cannot tell a quoted argument from a bare one.
 */
#include "enlister_arguments.h"

#include "platform/ascii_text.h"

namespace vanto::enlister {
namespace {

using platform::equalsIgnoringAsciiCase;
using platform::lowerAscii;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::u16string argumentsAfterProgramName(const std::u16string& commandLine, const std::u16string& ownPath) {
  std::size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == u'"') {
    // An unclosed quote makes the whole line the program name, and no arguments remain.
    const std::size_t close = commandLine.find(u'"', 1);
    at = close == std::u16string::npos ? commandLine.size() : close + 1;
  } else if (!ownPath.empty() && commandLine.size() >= ownPath.size() &&
             equalsIgnoringAsciiCase(commandLine.substr(0, ownPath.size()), ownPath) &&
             (commandLine.size() == ownPath.size() || isBlank(commandLine[ownPath.size()]))) {
    // With the path C:\My Tools\Enlister.exe, the line C:\My Tools\Enlister.exe /u a.dll gives "/u
    // a.dll" and is not cut at the blank in "My Tools".
    at = ownPath.size();
  } else {
    while (at < commandLine.size() && !isBlank(commandLine[at])) ++at;
  }
  while (at < commandLine.size() && isBlank(commandLine[at])) ++at;
  return commandLine.substr(at);
}

std::vector<std::u16string> splitArguments(const std::u16string& text) {
  std::vector<std::u16string> arguments;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    while (i < n && isBlank(text[i])) ++i;
    if (i >= n) break;
    // Added even if it stays empty, so "" counts as an argument. An unclosed quote runs to the end
    // of the text.
    std::u16string argument;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(text[i]))) {
      if (text[i] == u'\\') {
        std::size_t slashes = 0;
        while (i < n && text[i] == u'\\') ++slashes, ++i;
        if (i < n && text[i] == u'"') {
          // Three backslashes and a quote give one backslash and a literal quote.
          argument.append(slashes / 2, u'\\');
          if (slashes % 2) {
            argument += u'"';
            ++i;
          }
          // An even count leaves the quote to the next round, where it opens or closes.
        } else {
          argument.append(slashes, u'\\');
        }
      } else if (text[i] == u'"') {
        if (quoted && i + 1 < n && text[i + 1] == u'"') {
          argument += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += text[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

bool parseEnlisterArguments(const std::vector<std::u16string>& arguments, EnlisterOptions& options,
                            std::string& error) {
  options = EnlisterOptions();
  bool haveImage = false;
  for (const std::u16string& argument : arguments) {
    // A lone slash or dash is taken as the image. A path that starts with a slash is read as an
    // option, even if it was quoted.
    const bool isOption = argument.size() >= 2 && (argument[0] == u'/' || argument[0] == u'-');
    if (!isOption) {
      if (haveImage) {
        error = "more than one image named";
        return false;
      }
      if (argument.empty()) {
        error = "the image path is empty";
        return false;
      }
      options.image = argument;
      haveImage = true;
      continue;
    }
    const std::u16string name = argument.substr(1);
    if (equalsIgnoringAsciiCase(name, u"u")) {
      options.unregister = true;
    } else if (equalsIgnoringAsciiCase(name, u"c")) {
      options.perUser = true;
    } else if (name.size() > 2 && lowerAscii(name[0]) == u't' && name[1] == u':') {
      unsigned long seconds = 0;
      for (std::size_t i = 2; i < name.size(); ++i) {
        // The limit is tested before each multiplication, so seconds stays at or below 36009 and
        // cannot overflow, however many digits follow.
        if (name[i] < u'0' || name[i] > u'9' || seconds > kMaximumTimeoutSeconds) {
          error = "the time-out must be a number of seconds from 1 to 3600";
          return false;
        }
        seconds = seconds * 10 + static_cast<unsigned>(name[i] - u'0');
      }
      // Catches what the loop lets through, such as 0 and 3601.
      if (seconds < 1 || seconds > kMaximumTimeoutSeconds) {
        error = "the time-out must be a number of seconds from 1 to 3600";
        return false;
      }
      options.timeoutSeconds = static_cast<unsigned>(seconds);
    } else {
      error = "unknown option";
      return false;
    }
  }
  if (!haveImage) {
    error = "no image named";
    return false;
  }
  return true;
}

}  // namespace vanto::enlister
