/*
 * Builds the phrases and the help extracts that the tools print. The short functions join fixed
 * wording with their arguments. commandUsage instead reads the usage text as data: it splits it
 * into lines, finds the command list by its heading and picks entries by their indentation, so the
 * layout of a usage text is part of its contract.
 */
#include "tool_messages.h"

#include <vector>

#include "console_output.h"
#include "platform/error.h"

namespace vanto::tool {

std::u16string counted(std::uint64_t count, std::u16string_view one, std::u16string_view many) {
  return decimalText(count) + u" " + std::u16string(count == 1 ? one : many);
}

std::u16string seeHelp(std::u16string_view tool, std::u16string_view command) {
  return u" (see " + std::u16string(tool) + u" " + std::u16string(command) + u" --help)";
}

std::u16string cannotOpen(std::u16string_view file) {
  // Read the error before anything else here, as later system calls could replace it.
  std::u16string reason = platform::errorText(platform::lastError());
  if (reason.empty()) reason = u"the system gives no reason";
  return u"cannot open " + std::u16string(file) + u": " + reason;
}

namespace {

// The views point into text, which must outlive them. Blank lines are kept, but a final line feed
// adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::u16string_view> lines(std::u16string_view text) {
  std::vector<std::u16string_view> result;
  while (!text.empty()) {
    const std::size_t end = text.find(u'\n');
    result.push_back(text.substr(0, end));
    text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
  }
  return result;
}

// An entry of the command list starts two blanks in; its continuation lines start further in.
bool startsEntry(std::u16string_view line) { return line.size() > 2 && line.substr(0, 2) == u"  " && line[2] != u' '; }

// Needs a line that startsEntry accepted, since remove_prefix must not exceed the length.
std::u16string_view firstWord(std::u16string_view line) {
  line.remove_prefix(2);
  return line.substr(0, line.find(u' '));
}

// The synopsis of an entry: its first line up to the blanks before the description.
std::u16string_view synopsis(std::u16string_view line) {
  line.remove_prefix(2);
  return line.substr(0, line.find(u"  "));
}

}  // namespace

// For the tool "tool" and the command "start", the entry "  start FILE  Starts it" gives the
// synopsis "usage: tool start FILE", followed by the entry itself. A command with several entries
// gets one synopsis line for each, the later ones indented by seven blanks to line up under the
// first.
std::u16string commandUsage(std::u16string_view usage, std::u16string_view tool, std::u16string_view command) {
  const std::vector<std::u16string_view> all = lines(usage);
  std::size_t at = 0;
  while (at < all.size() && all[at] != u"commands:") ++at;
  std::u16string synopses, entries;
  bool inSelected = false;
  // Steps over the heading and stops at the first blank line. Without a heading the loop does not
  // run, and the result is empty.
  for (++at; at < all.size() && !all[at].empty(); ++at) {
    if (startsEntry(all[at])) {
      inSelected = firstWord(all[at]) == command;
      if (inSelected)
        synopses += (synopses.empty() ? u"usage: " : u"       ") + std::u16string(tool) + u" " +
                    std::u16string(synopsis(all[at])) + u"\n";
    }
    // Continuation lines leave inSelected alone and so share the fate of the entry above them.
    if (inSelected) entries += std::u16string(all[at]) + u"\n";
  }
  if (synopses.empty()) return {};
  std::u16string rest;  // the options and the exit statuses that follow the command list
  // Starts at the blank line that ended the list, which keeps the paragraphs apart.
  for (; at < all.size(); ++at) rest += std::u16string(all[at]) + u"\n";
  return synopses + u"\n" + entries + rest;
}

}  // namespace vanto::tool
