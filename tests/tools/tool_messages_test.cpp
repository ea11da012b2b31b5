// The wording of the tools in the situations they share, one table: counts in the right number, a failure names
// the file and what to do, a wrong command line points to that command's help, and the same situation reads the
// same in vantoinfo and vantodb. Real processes on real files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../discovery/scratch_folder.h"
#include "platform/text.h"
#include "tool_process.h"

namespace vanto::testing {
namespace {

std::string utf8(const std::u16string& s) { return platform::toUtf8(s); }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct Case {
  const char* tool;
  std::vector<std::string> arguments;  // {D} is the scratch folder
  int status;
  const char* out;  // exact; {D} as above
  const char* err;  // exact; {D} as above; a trailing {reason} stands for the system's text of the error
};

TEST(ToolMessages, TheSameSituationReadsTheSameInEveryTool) {
  ScratchFolder folder;
  const std::string d = utf8(folder.path());
  folder.write(u"Model.vanto.bak", "VANTO_Version=\"4.5\"");
  folder.write(u"notes.txt", "no container\n");
  folder.makeFolder(u"Tree.vanto");
  ASSERT_EQ(runTool("vantodb", {"put", "--create", d + "/one.db", "key", "value"}).status, 0);

  const std::vector<Case> cases = {
      // Counts in the right number.
      {"vantodb", {"check", "{D}/one.db"}, 0, "{D}/one.db: sound, 1 record in 1 bucket\n", ""},
      // A file that is not there: the file and the system's reason, in both tools alike.
      {"vantodb", {"check", "{D}/missing.db"}, 1, "", "vantodb: cannot open {D}/missing.db: {reason}"},
      {"vantoinfo", {"project", "{D}/missing.vanto"}, 1, "", "vantoinfo: cannot open {D}/missing.vanto: {reason}"},
      {"vantodb", {"put", "{D}/missing.db", "k", "v"}, 1, "",
       "vantodb: cannot open {D}/missing.db: it does not exist (--create makes a new file)\n"},
      {"vantoinfo", {"project", "{D}/Tree.vanto"}, 1, "", "vantoinfo: cannot open {D}/Tree.vanto: it is a folder\n"},
      // A file of the wrong kind: what it is not, and where to look further.
      {"vantoinfo", {"project", "{D}/Model.vanto.bak"}, 1, "",
       "vantoinfo: {D}/Model.vanto.bak is no project file that vantoinfo recognises (a text project, a packed "
       "project or a legacy project container)\n"},
      {"vantodb", {"get", "{D}/notes.txt", "k"}, 1, "",
       "vantodb: {D}/notes.txt: no database file of either variant (vantodb check {D}/notes.txt tells why)\n"},
      {"vantoinfo", {"container", "ls", "{D}/notes.txt"}, 1, "",
       "vantoinfo: cannot open {D}/notes.txt as a container: it is not a container (neither a compound file, a "
       "folder nor a portable database file)\n"},
      {"vantoinfo", {"container", "convert", "{D}/notes.txt", "{D}/copy", "--to", "folder"}, 1, "",
       "vantoinfo: convert: cannot open {D}/notes.txt as a container: it is not a container (neither a compound "
       "file, a folder nor a portable database file)\n"},
      {"vantodb", {"get", "{D}/one.db", "other"}, 3, "", "vantodb: {D}/one.db: no record with the key other\n"},
      // Wrong command lines: the command and its help.
      {"vantodb", {"check", "--frob", "{D}/one.db"}, 2, "",
       "vantodb: check: unknown option --frob (see vantodb check --help)\n"},
      {"vantoinfo", {"project", "--frob", "{D}/one.db"}, 2, "",
       "vantoinfo: project: unknown option --frob (see vantoinfo project --help)\n"},
      {"vantoinfo", {"list", "--frob"}, 2, "", "vantoinfo: list: unknown option --frob (see vantoinfo list --help)\n"},
      {"vantoinfo", {"container", "ls", "--frob", "{D}/one.db"}, 2, "",
       "vantoinfo: container: unknown option --frob (see vantoinfo container --help)\n"},
      {"vantodb", {"get", "{D}/one.db"}, 2, "", "vantodb: get: too few arguments (see vantodb get --help)\n"},
      {"vantoinfo", {"start"}, 2, "", "vantoinfo: start: the project file is missing (see vantoinfo start --help)\n"},
      // The options that ask for installations: the value that is wrong and the forms that are right.
      {"vantoinfo", {"list", "--version", "4.5.x"}, 2, "",
       "vantoinfo: list: malformed version range \"4.5.x\": use 4.5 (that release or newer), [4.5,5.0) (an "
       "interval: [ ] inclusive, ( ) exclusive, either side may be empty, as in (,5.0)) or [4.5] (exactly that); a "
       "version has one to four numbers (see vantoinfo list --help)\n"},
      {"vantoinfo", {"list", "--version"}, 2, "",
       "vantoinfo: list: --version needs a value (see vantoinfo list --help)\n"},
      {"vantoinfo", {"list", "--platform", "amd64"}, 2, "",
       "vantoinfo: list: unknown platform \"amd64\": x64 or x86 (see vantoinfo list --help)\n"},
      {"vantoinfo", {"start", "--version", "4.5", "--flavor", "wide"}, 2, "",
       "vantoinfo: start: unknown flavour \"wide\": Unicode or ASCII (see vantoinfo start --help)\n"},
      {"vantoinfo", {"list", "--viewer", "--full"}, 2, "",
       "vantoinfo: list: --full and --viewer exclude each other (see vantoinfo list --help)\n"},
      {"vantoinfo", {"list", "--property", "Folder"}, 2, "",
       "vantoinfo: list: unknown property \"Folder\": one of Major, Minor, Release, Revision, Flavor, Platform, "
       "IsViewer, IsInstallFree, Path (see vantoinfo list --help)\n"},
      {"vantoinfo", {"start", "--version", "[4.5]"}, 2, "",
       "vantoinfo: start: malformed version \"[4.5]\": one to four numbers separated by full stops, as in 4.5 (see "
       "vantoinfo start --help)\n"},
      {"vantoinfo", {"start", "--version", "4.5", "{D}/Model.vanto.bak"}, 2, "",
       "vantoinfo: start: a project file or --version, not both (see vantoinfo start --help)\n"},
      {"vantoinfo", {"start", "--platform", "x86", "{D}/Model.vanto.bak"}, 2, "",
       "vantoinfo: start: --flavor and --platform go with --version (a project file states its own) (see vantoinfo "
       "start --help)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments;
    for (const std::string& a : c.arguments) arguments.push_back(replaced(a, "{D}", d));
    const ToolRun run = runTool(c.tool, arguments);
    const std::string what = std::string(c.tool) + " " + c.arguments[0];
    EXPECT_EQ(run.status, c.status) << what << "\n" << run.err;
    EXPECT_EQ(run.out, replaced(c.out, "{D}", d)) << what;
    std::string err = replaced(c.err, "{D}", d);
    const std::size_t reason = err.find("{reason}");
    if (reason == std::string::npos) {
      EXPECT_EQ(run.err, err) << what;
    } else {
      EXPECT_EQ(run.err.substr(0, reason), err.substr(0, reason)) << what;
      EXPECT_GT(run.err.size(), reason + 1) << what << ": no reason given";
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << what << ": not one line";
    }
  }
}

}  // namespace
}  // namespace vanto::testing
