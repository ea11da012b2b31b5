/*
 * Sorts a command's arguments into flags, values and positional ones, and gives the commands
 * shared helpers for checking them. The helpers that return false or 0 have already written their
 * complaint to stderr, so a caller only has to choose its exit status. numberOption and
 * argumentBytes work on the CommandLine that parseCommandLine filled, so an option must be listed
 * in the CommandSyntax before they can see it.
 */
#include "command_line.h"

#include <algorithm>

#include "byte_text.h"
#include "console_output.h"
#include "tool_messages.h"
#include "filedb/structure_check.h"
#include "platform/filesystem.h"
#include "platform/text.h"

namespace vanto::tool {

void complain(const std::u16string& text) { writeLine(stderr, u"vantodb: " + text); }

// Adds to line without clearing it, so the caller passes an empty one.
bool parseCommandLine(const Arguments& args, const CommandSyntax& syntax, CommandLine& line) {
  const std::u16string name = syntax.name;
  auto among = [](std::initializer_list<const char16_t*> list, const std::u16string& a) {
    return std::any_of(list.begin(), list.end(), [&](const char16_t* o) { return a == o; });
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& a = args[i];
    // An empty argument and a lone "-" are positional too. "-5" is taken for an option unless "--"
    // came before it.
    if (optionsEnded || a.empty() || a[0] != u'-' || a == u"-") {
      line.positional.push_back(a);
    } else if (a == u"--") {
      optionsEnded = true;
    } else if (among(syntax.flags, a)) {
      line.flags.insert(a);
    } else if (among(syntax.valued, a)) {
      if (i + 1 == args.size()) {
        complain(name + u": " + a + u" needs a value" + seeHelp(u"vantodb", name));
        return false;
      }
      // The next argument is taken whatever it looks like, even "--"; a repeated option keeps its
      // last value.
      line.values[a] = args[++i];
    } else {
      complain(name + u": unknown option " + a + seeHelp(u"vantodb", name));
      return false;
    }
  }
  if (line.positional.size() < syntax.leastPositional || line.positional.size() > syntax.mostPositional) {
    complain(name + (line.positional.size() < syntax.leastPositional ? u": too few arguments" : u": too many arguments") +
             seeHelp(u"vantodb", name));
    return false;
  }
  return true;
}

bool numberOption(const CommandLine& line, const char16_t* name, std::uint64_t least, std::uint64_t most,
                  std::uint64_t* value) {
  auto it = line.values.find(name);
  // An absent option is no error and leaves *value untouched, so the caller can set the default
  // beforehand.
  if (it == line.values.end()) return true;
  std::uint64_t n = 0;
  // Nineteen digits stay below 2^64, so n cannot overflow for an accepted length; for a longer
  // text, ok is already false and n is not used.
  bool ok = !it->second.empty() && it->second.size() <= 19;
  for (char16_t c : it->second) {
    if (c < u'0' || c > u'9') ok = false;
    n = n * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  if (!ok || n < least || n > most) {
    complain(std::u16string(name) + u" wants a number from " + decimalText(least) + u" to " + decimalText(most) +
             u", not " + it->second);
    return false;
  }
  *value = n;
  return true;
}

std::u16string engineHint(std::uint32_t code, const std::u16string& file) {
  switch (code) {
    case filedb::OpenFailed: return u" (is another program writing it?)";
    case filedb::FileReadOnly: return u" (it is read-only, or of the other byte order)";
    case filedb::CacheError:
    case filedb::BucketError:
    case filedb::StructuralError: return u" (vantodb check " + file + u" lists what is damaged)";
    default: return {};
  }
}

std::uint32_t variantOrComplain(const std::u16string& file) {
  // Tried first because cannotOpen needs the system error of the failed open; only a readable file
  // is then examined for its variant.
  if (!platform::canOpenForReading(file)) {
    complain(cannotOpen(file));
    return 0;
  }
  const std::uint32_t bits = filedb::offsetBitsOfFile(file);
  if (bits == 0) complain(file + u": no database file of either variant (vantodb check " + file + u" tells why)");
  return bits;
}

bool argumentBytes(const CommandLine& line, const std::u16string& text, const char16_t* what, std::string& bytes) {
  // Without --hex the text is taken literally: "4a" is two bytes, with --hex it is one.
  if (!line.has(u"--hex")) {
    bytes = platform::toUtf8(text);
    return true;
  }
  if (fromHexText(platform::toUtf8(text), bytes)) return true;
  complain(std::u16string(what) + u" " + text + u" is no even number of hexadecimal digits");
  return false;
}

}  // namespace vanto::tool
