// The arguments of one command: its options (flags and options with a value), "--" ending the options, and the
// positional arguments; and the helpers that every command uses to open a file and to report the engine's errors.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "commands.h"
#include "console_output.h"
#include "filedb/file_db.h"

namespace vanto::tool {

struct CommandLine {
  std::set<std::u16string> flags;
  std::map<std::u16string, std::u16string> values;
  std::vector<std::u16string> positional;

  bool has(const char16_t* flag) const { return flags.count(flag) != 0; }
};

struct CommandSyntax {
  const char16_t* name;
  std::initializer_list<const char16_t*> flags;   // e.g. u"--json"
  std::initializer_list<const char16_t*> valued;  // take the next argument, e.g. u"--max"
  std::size_t leastPositional;
  std::size_t mostPositional;
};

// Writes the one-line complaint ("vantodb: ...") and returns false when the arguments do not fit the syntax.
bool parseCommandLine(const Arguments& args, const CommandSyntax& syntax, CommandLine& line);
// A number option: false, with the complaint, when the value is no decimal number within [least, most].
bool numberOption(const CommandLine& line, const char16_t* name, std::uint64_t least, std::uint64_t most,
                  std::uint64_t* value);

// What a person can do about an engine error, where its code tells: " (...)", or nothing.
std::u16string engineHint(std::uint32_t code, const std::u16string& file);

// Complaints on stderr, each one line that begins with "vantodb: ".
void complain(const std::u16string& text);
// The engine's error after a failed operation: "vantodb: FILE: what: text (error code)".
template <class T>
void complainEngine(const filedb::IFileDB<T>& db, const std::u16string& file, const char16_t* what) {
  std::u16string text;
  const std::uint32_t code = db.errorText(text, false);
  complain(file + u": " + what + u": " + text + u" (error " + decimalText(code) + u")" + engineHint(code, file));
}

// The variant of an existing database file (32 or 64), or 0 with the complaint that it is none.
std::uint32_t variantOrComplain(const std::u16string& file);

// Key and value bytes from command-line text: UTF-8 bytes of the argument, or hexadecimal digits with --hex.
bool argumentBytes(const CommandLine& line, const std::u16string& text, const char16_t* what, std::string& bytes);

}  // namespace vanto::tool
