// vantoinfo as users and scripts call it: a real process, its output and its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../discovery/scratch_folder.h"
#include "compound_file_writer.h"
#include "damaged_compound_files.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "tool_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vanto::testing {
namespace {

// ScratchFolder hands out UTF-16 paths while runVantoInfo takes and returns byte strings, so a
// path passes through here before it becomes an argument or part of an expected output.
std::string utf8(const std::u16string& s) { return platform::toUtf8(s); }

// A plain substring test, for messages where only a telling fragment is pinned and the wording
// around it may change.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A compound file with a stream in a storage, and names that a plain listing would hide or mangle.
std::u16string oddNamesFile(const ScratchFolder& folder) {
  using storage::testing::Node;
  Node root;
  root.storage = true;
  auto stream = [](std::u16string name, std::string bytes) {
    Node n;
    n.name = std::move(name);
    n.data.assign(bytes.begin(), bytes.end());
    return n;
  };
  Node sub;
  sub.name = u"Sub";
  sub.storage = true;
  // These nine bytes are checked twice by the listing test: as "Size": 9 in the JSON and as the
  // exact output of cat. Change them in all three places together.
  sub.children.push_back(stream(u"Project", "ver 31300"));
  root.children.push_back(sub);
  // The four streams in the root hold 1, 2, 3 and 4 bytes, so a size in the listing shows which
  // name it belongs to.
  root.children.push_back(stream(u" lead", "1"));
  root.children.push_back(stream(u"trail ", "22"));
  root.children.push_back(stream(u"tab\there", "333"));
  root.children.push_back(stream(u"\u6a21\u578b", "4444"));
  std::vector<unsigned char> bytes = storage::testing::writeCompoundFile(root, 3);
  // Building the string from two iterators keeps the zero bytes; a conversion from a C string
  // would stop at the first one.
  return folder.write(u"odd names.cfb", std::string(bytes.begin(), bytes.end()));
}

// Counts newline characters, not lines of text: "a\nb" gives 1 and "a" gives 0. A test that
// expects 1 therefore also demands that the message ends its line.
size_t lineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(VantoInfo, HelpAndVersion) {
  ToolRun help = runVantoInfo({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: vantoinfo"), std::string::npos);
  for (const char* command : {"list", "project", "start", "--explain", "--json"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  // A command's --help is that command's part of the usage, with the options and exit statuses.
  ToolRun commandHelp = runVantoInfo({"start", "--help"});
  EXPECT_EQ(commandHelp.status, 0);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the output
  // begins with this text. Other tests here use the same form for prefixes.
  EXPECT_EQ(commandHelp.out.rfind("usage: vantoinfo start [--explain] [--json] FILE\n", 0), 0u) << commandHelp.out;
  // The line of another command must be absent, which shows that the usage was cut down to start
  // and not printed whole.
  EXPECT_EQ(commandHelp.out.find("list [--json]"), std::string::npos) << commandHelp.out;
  EXPECT_NE(commandHelp.out.find("exit status:"), std::string::npos) << commandHelp.out;
  EXPECT_NE(commandHelp.out.find("\n       vantoinfo start --version X.Y [--flavor Unicode|ASCII] [--platform "
                                 "x64|x86] [--explain] [--json]\n"),
            std::string::npos)
      << commandHelp.out;
  EXPECT_EQ(runVantoInfo({"help", "start"}).out, commandHelp.out);
  ToolRun version = runVantoInfo({"--version"});
  EXPECT_EQ(version.status, 0);
  // The macro has to expand to a string literal, because the three pieces are joined by the
  // compiler as adjacent literals.
  EXPECT_EQ(version.out, "vantoinfo " VANTOINFO_TEST_VERSION "\n");
}

TEST(VantoInfo, WrongCommandLines) {
  ScratchFolder folder;
  // The file is there and well formed, so the cases that name it are refused for their arguments
  // and not for the file.
  std::string file = utf8(folder.write(u"A.vanto", "VANTO_Version=\"4.5\""));
  // Besides unknown options and missing values, the table holds arguments that are right alone but
  // wrong together or in value: a range whose lower end is above its upper one ("[5,4]"), a
  // version with a trailing dot ("4.5."), an empty version, and a version given together with a
  // file.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"bogus"}, {"project"}, {"project", file, file}, {"project", "--frob", file}, {"project", "--explain"},
      {"start"}, {"start", "--frob", file}, {"list", "--explain"},
      {"list", "--latest", "--frob"}, {"list", "--installation-free", "--registered"}, {"list", "--version", ""},
      {"list", "--version", "[5,4]"}, {"list", "--flavor", "Unicode", "--property"}, {"start", "--version"},
      {"start", "--version", "4.5.", "--json"}, {"start", "--flavor", "ASCII", "--version", "4.5", file},
  };
  for (const auto& args : cases) {
    ToolRun run = runVantoInfo(args);
    // The first case has no arguments at all, and args[0] on an empty vector would be undefined,
    // hence the check before it is used as a label.
    EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
    // Standard output stays empty on a wrong command line, so that a script reading it cannot take
    // a complaint for data.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST(VantoInfo, ProjectReleases) {
  ScratchFolder folder;
  // The entry stands on the second line, with blanks around the equals sign and CR LF line ends,
  // so the reader has to cope with all three.
  std::u16string text = folder.write(u"Mod\u00e8le \u6a21\u578b.vanto", "a\r\nVANTO_Version = \"4.96.4.6 x64\"\r\n");
  // The file is empty, so the 3.8 ASCII x86 expected below can come only from its extension, which
  // is written here in mixed case.
  std::u16string packed = folder.write(u"Old.VantoPack", "");
  // With no version entry in the text, the answer is the default checked at the end of this test:
  // 4.0 ASCII x86.
  std::u16string noEntry = folder.write(u"-dash.vanto", "[Project]\n");

  ToolRun run = runVantoInfo({"project", utf8(text)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, utf8(text) + ": 4.96.4.6 Unicode x64\n");
  EXPECT_EQ(run.err, "");

  run = runVantoInfo({"project", "--json", utf8(text)});
  EXPECT_EQ(run.status, 0);
  std::string file = utf8(text);
  std::string escaped;
  // JSON needs each backslash doubled, which matters for Windows paths. Other characters are
  // expected unchanged, the non-ASCII letters of the name included.
  for (char c : file) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(run.out, "{\"File\": \"" + escaped +
                         "\", \"Major\": \"4\", \"Minor\": \"96\", \"Release\": \"4\", \"Revision\": \"6\", "
                         "\"Flavor\": \"Unicode\", \"Platform\": \"x64\"}\n");

  // Here the option follows the file name, while the run before had it in front; both orders are
  // accepted.
  run = runVantoInfo({"project", utf8(packed), "--json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\"Major\": \"3\", \"Minor\": \"8\", \"Flavor\": \"ASCII\", \"Platform\": \"x86\"}"),
            std::string::npos)
      << run.out;
  // A version without a release part leaves the key out altogether instead of writing it empty or
  // as zero.
  EXPECT_EQ(run.out.find("Release"), std::string::npos);

  // A file name that begins with a dash, after the end of the options.
  run = runVantoInfo({"project", "--", utf8(noEntry)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, utf8(noEntry) + ": 4.0 ASCII x86\n");
}

TEST(VantoInfo, ProjectExplainSaysWhy) {
  ScratchFolder folder;
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character gets a zero byte after it, which makes UTF-16 little endian text. The
  // zero is added as a char, since appending the literal "\0" would add nothing. The entry is then
  // not found, and the first case expects the default 4.0 ASCII x86 with zero bytes named as a
  // reason.
  for (char c : std::string("VANTO_Version=\"4.5 x64\"\r\n")) utf16 += std::string(1, c) + '\0';
  using storage::testing::Node;
  Node root;
  root.storage = true;
  Node version;
  version.name = u"VantoVersion";
  const std::string stream = "3.5\r\nunicode\r\nx64\r\n";
  version.data.assign(stream.begin(), stream.end());
  root.children.push_back(version);
  std::vector<unsigned char> container = storage::testing::writeCompoundFile(root, 3);
  // line is the text expected after the file name and ": "; reasons are fragments that must each
  // turn up somewhere in the explanation.
  struct Case {
    std::u16string file;
    std::string line;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {folder.write(u"wide.vanto", utf16), "4.0 ASCII x86", {"text project file", "zero bytes", "states no version"}},
      {folder.write(u"short.vanto", "VANTO_Version=\"4.5\"\n"), "4.5.0.0 Unicode x86",
       {"line 1", "2 of four parts", "does not hold \"x64\""}},
      {folder.write(u"commented.vanto", "[P]\n; VANTO_Version=\"4.6.1.2 x64\"\n"), "4.6.1.2 Unicode x64",
       {"line 2", "commented out"}},
      {folder.write(u"legacy.prj", std::string(container.begin(), container.end())), "3.5 ASCII x86",
       {"version stream", "line 2 ends in a carriage return", "line 3 ends in a carriage return"}},
      {folder.write(u"old.vantopack", ""), "3.8 ASCII x86", {"packed project file"}},
  };
  for (const Case& c : cases) {
    ToolRun run = runVantoInfo({"project", "--explain", utf8(c.file)});
    EXPECT_EQ(run.status, 0) << run.err;
    // Only the start of the output is compared, because the explanation follows the result line.
    EXPECT_EQ(run.out.rfind(utf8(c.file) + ": " + c.line + "\n", 0), 0u) << run.out;
    for (const std::string& reason : c.reasons) EXPECT_TRUE(has(run.out, reason)) << reason << " in " << run.out;
    run = runVantoInfo({"project", "--json", "--explain", utf8(c.file)});
    EXPECT_TRUE(has(run.out, "\"Reader\": \"")) << run.out;
    EXPECT_TRUE(has(run.out, "\"Defaults\": [")) << run.out;
  }
}

TEST(VantoInfo, UnreadableOrUnrecognisedProjects) {
  ScratchFolder folder;
  // Three ways to fail: a path that was never created, a folder that bears a project's name, and a
  // file with a valid entry whose last extension is not a project's.
  const std::u16string files[] = {
      folder / u"Missing \u00e9.vanto",
      folder.makeFolder(u"Tree.vanto"),
      folder.write(u"Model.vanto.bak", "VANTO_Version=\"4.5\""),
  };
  for (const std::u16string& f : files) {
    // start has to read the project before it looks for an installation, so a bad file gives
    // status 1 here even where discovery itself would end with status 4.
    for (const char* command : {"project", "start"}) {
      ToolRun run = runVantoInfo({command, utf8(f)});
      EXPECT_EQ(run.status, 1) << utf8(f);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(lineCount(run.err), 1u) << run.err;
      EXPECT_EQ(run.err.rfind("vantoinfo: ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(utf8(f)), std::string::npos) << run.err;
    }
  }
}

TEST(VantoInfo, ContainerRefusesDamagedCompoundFilesAtOnce) {
  for (const DamagedCompoundFile& damaged : kDamagedCompoundFiles) {
    const std::string file = damagedCompoundFilePath(damaged);
    // The first list spells out its type so that the element type of the braced range can be
    // deduced; the lists after it convert to that type.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"container", "ls", file},
                                                 {"container", "cat", file, "Big"}, {"project", file}}) {
      ToolRun run = runVantoInfo(args);
      EXPECT_EQ(run.status, 1) << damaged.name << " " << args[1] << ": " << damaged.fault;
      EXPECT_EQ(run.out, "") << damaged.name;
      EXPECT_EQ(lineCount(run.err), 1u) << run.err;
      // The project command must fail as well, but only the container commands are held to this
      // wording.
      if (args[0] == "container") {
        EXPECT_TRUE(has(run.err, "is damaged")) << run.err;
      }
    }
  }
}

TEST(VantoInfo, ContainerSaysWhyAFileIsNoContainer) {
  ScratchFolder folder;
  std::string random(3000, '\0');
  // The bytes look random but are the same in every run, so a failure can be repeated. Index 0
  // gives 0 and index 1 gives 187 (2654435761 >> 13 is 324027, of which the low eight bits are
  // kept). The leading zero also keeps the data from starting like a compound file.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  // With the signature in front the file counts as a container, so the zeros behind it must be
  // reported as damage and not as "not a container".
  const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  // The last part of the path is 255 + 4 = 259 characters, more than the 255 that common file
  // systems allow. The file is never created; the name alone has to bring the reason.
  const std::string longName = utf8(folder.path()) + "/" + std::string(255, 'n') + ".prj";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {utf8(folder.write(u"empty.prj", "")), "not a container"},
      {utf8(folder.write(u"text.prj", "VANTO_Version=\"4.5\"\r\n")), "not a container"},
      {utf8(folder.write(u"random.prj", random)), "not a container"},
      {utf8(folder.write(u"header only.cfb", signature + std::string(700, '\0'))), "is damaged"},
      {longName, "too long"},
  };
  for (const auto& [file, reason] : cases) {
    ToolRun run = runVantoInfo({"container", "ls", file});
    EXPECT_EQ(run.status, 1) << file;
    EXPECT_TRUE(has(run.err, reason)) << run.err;
    EXPECT_FALSE(has(run.err, "Unknown Error")) << run.err;
  }
}

TEST(VantoInfo, ContainerListingForPeopleAndScripts) {
  ScratchFolder folder;
  const std::string file = utf8(oddNamesFile(folder));
  ToolRun run = runVantoInfo({"container", "ls", "--", file});
  EXPECT_EQ(run.status, 0) << run.err;
  // Blanks at either end and control characters are shown escaped; other names as they are.
  EXPECT_TRUE(has(run.out, "\" lead\"  ")) << run.out;
  // The two blanks after the closing quote belong to the gap before the next column, so the match
  // also proves that nothing follows the name.
  EXPECT_TRUE(has(run.out, "\"trail \"  ")) << run.out;
  EXPECT_TRUE(has(run.out, "\"tab\\there\"  ")) << run.out;
  EXPECT_TRUE(has(run.out, utf8(u"\u6a21\u578b") + "  ")) << run.out;
  EXPECT_TRUE(has(run.out, "Sub/")) << run.out;

  run = runVantoInfo({"container", "ls", "--json", file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out, "{\"File\": ")) << run.out;
  // Path holds one array element for each level, so a script need not split names at slashes. A
  // storage, checked next, has no Size.
  EXPECT_TRUE(has(run.out, "{\"Name\": \"Project\", \"Path\": [\"Sub\", \"Project\"], \"Kind\": \"stream\", \"Size\": 9}"))
      << run.out;
  EXPECT_TRUE(has(run.out, "{\"Name\": \"Sub\", \"Path\": [\"Sub\"], \"Kind\": \"storage\"}")) << run.out;
  EXPECT_TRUE(has(run.out, "\"Path\": [\" lead\"], \"Kind\": \"stream\", \"Size\": 1}")) << run.out;
  EXPECT_TRUE(has(run.out, "\"Path\": [\"tab\\there\"]")) << run.out;
  EXPECT_TRUE(has(run.out, "\"Path\": [\"" + utf8(u"\u6a21\u578b") + "\"], \"Kind\": \"stream\", \"Size\": 4}"))
      << run.out;

  // cat writes the bytes of the stream and nothing else: a newline added at the end would fail
  // this comparison.
  EXPECT_EQ(runVantoInfo({"container", "cat", "--", file, "Sub/Project"}).out, "ver 31300");
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"container", "cat", "--json", file, "Sub/Project"}, {"container", "ls"},
        {"container", "ls", "--frob", file}})
    EXPECT_EQ(runVantoInfo(wrong).status, 2) << wrong.back();
}

// Output that cannot be written is a failure with a reason, for small outputs held in the buffer until the
// end as for large ones.
TEST(VantoInfo, AFailedWriteToStandardOutputIsReported) {
#ifdef _WIN32
  const std::string full = "Z:/dev/full";
#else
  // Opening /dev/full works and every write to it fails for lack of space, so the tool learns of
  // the failure only when it writes or flushes.
  const std::string full = "/dev/full";
#endif
  ScratchFolder folder;
  const std::string file = utf8(oddNamesFile(folder));
  using storage::testing::Node;
  Node root;
  root.storage = true;
  Node big;
  big.name = u"Big";
  // 100000 bytes are the large output; the nine bytes of Sub/Project are the small one, which may
  // not fail before the final flush.
  big.data.assign(100000, 'b');
  root.children.push_back(big);
  std::vector<unsigned char> bytes = storage::testing::writeCompoundFile(root, 4);
  const std::string bigFile = utf8(folder.write(u"big.cfb", std::string(bytes.begin(), bytes.end())));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"container", "ls", file}, {"container", "cat", file, "Sub/Project"},
        {"container", "cat", bigFile, "Big"}, {"--help"}}) {
    // Standard output goes to the full device while standard error is still captured, so the
    // reason can be checked.
    ToolRun run = runVantoInfo(args, full);
    EXPECT_EQ(run.status, 1) << args[1];
    EXPECT_TRUE(has(run.err, "cannot write to standard output")) << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
  }
}

#ifndef _WIN32
TEST(VantoInfo, OnlyRegularFilesAreOpenedAsFiles) {
  ScratchFolder folder;
  const std::string fifo = utf8(folder / u"pipe.vanto");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::u16string tree = folder.makeFolder(u"tree");
  // A folder can be read as a container too, so this pipe sits where the version stream would be.
  // cat and project on the folder must refuse it just as they refuse a pipe named directly.
  ASSERT_EQ(mkfifo(utf8(tree + u"/VantoVersion").c_str(), 0600), 0);
  // None of these waits for a writer that never comes.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"project", fifo}, {"start", fifo}, {"container", "ls", fifo},
        {"container", "cat", fifo, "VantoVersion"}, {"container", "cat", utf8(tree), "VantoVersion"},
        {"project", utf8(tree)}}) {
    ToolRun run = runVantoInfo(args);
    EXPECT_EQ(run.status, 1) << args[0] << " " << args.back();
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
  }
}

TEST(VantoInfo, FileNamesThatAreNotUtf8) {
  ScratchFolder folder;
  // "M\xfcller.vanto" in Latin-1: the byte 0xFC is no UTF-8.
  const std::string name = utf8(folder.path()) + "/M\xFCller.vanto";
  // The file is created with the system call because ScratchFolder takes UTF-16 names, and this
  // test needs exactly these bytes on disk.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string text = "VANTO_Version=\"4.7\"\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ToolRun run = runVantoInfo({"project", name});
  EXPECT_EQ(run.status, 0) << run.err;
  // The name goes out as the bytes it came in as.
  EXPECT_EQ(run.out, name + ": 4.7.0.0 Unicode x86\n");
  // fromUtf8 must carry the invalid byte through UTF-16 in a form that toUtf8 can turn back; a
  // replacement character would lose it, and the file could no longer be opened by its name.
  EXPECT_EQ(platform::toUtf8(platform::fromUtf8(name)), name);
  ::unlink(name.c_str());
}

TEST(VantoInfo, DiscoveryNeedsWindows) {
  ScratchFolder folder;
  std::string file = utf8(folder.write(u"A.vanto", "VANTO_Version=\"4.5\""));
  // The options are read first: only a right command line comes as far as discovery.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"list", "--json"}, {"start", file},
        {"list", "--version", "[4.5,5.0)", "--platform", "X64", "--latest", "--property", "path"},
        {"start", "--version", "4.5", "--flavor", "ascii", "--explain"}}) {
    ToolRun run = runVantoInfo(args);
    // Status 4 and not 2 shows that the options were accepted, among them the half-open range
    // "[4.5,5.0)" and the values "X64" and "ascii" in another case than the usage gives.
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Windows"), std::string::npos);
  }
}
#endif

// container recover as a real process: a portable container whose block record lost its key comes back with that
// stream cut and listed; a compound file with a broken chain comes back as a folder tree without that stream.
TEST(VantoInfo, ContainerRecoverGivesBackWhatSurvived) {
  ScratchFolder folder;
  const std::string empty = utf8(folder / u"empty");
  ASSERT_TRUE(platform::createDirectory(folder / u"empty"));
  const std::string portable = utf8(folder / u"p.vp");
  ASSERT_EQ(runVantoInfo({"container", "convert", empty, portable, "--to", "portable32"}).status, 0);
  // 2032 + 2032 + 936 = 5000 bytes, with a different letter for each block. The letters let the
  // test find the second block in the raw file and show afterwards which blocks were kept.
  const std::string content = std::string(2032, 'A') + std::string(2032, 'B') + std::string(936, 'C');
  const std::string source = utf8(folder.write(u"one.bin", content));
  ASSERT_EQ(runVantoInfo({"container", "put", portable, "a/one", source}).status, 0);
  ASSERT_EQ(runVantoInfo({"container", "put", portable, "two", utf8(folder.write(u"two.bin", "0123456789"))}).status, 0);

  // The undamaged container goes first: nothing is lost, so the status is 0. The total is 5000 +
  // 10 = 5010 bytes, and the one storage is "a", which the put of "a/one" created.
  ToolRun run = runVantoInfo({"container", "recover", portable, utf8(folder / u"whole.vp")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out, "1 storages, 2 streams (5010 bytes) recovered from ")) << run.out;

  std::string bytes;
  {
    platform::File f;
    std::uint64_t size = 0;
    ASSERT_TRUE(f.open(folder / u"p.vp", platform::FileAccess::Read, platform::FileCreation::OpenExisting));
    ASSERT_TRUE(f.size(&size));
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    ASSERT_TRUE(f.readAt(0, bytes.data(), bytes.size(), &got));
  }
  const std::size_t second = bytes.find(std::string(2032, 'B'));
  // The test must stop here if the run of B is not found, since second - 16 would then point far
  // outside the buffer.
  ASSERT_NE(second, std::string::npos);
  for (std::size_t i = second - 16; i < second; ++i) bytes[i] = 'x';  // the key of the second block
  const std::string damaged = utf8(folder.write(u"damaged.vp", bytes));
  const std::string out = utf8(folder / u"out.vp");
  run = runVantoInfo({"container", "recover", damaged, out});
  // A recovery that loses something ends with status 1 even though it wrote its output, so a
  // script can tell it from a complete one.
  EXPECT_EQ(run.status, 1) << run.err;
  // The stream is cut at the first unreadable block. The third block is intact but lies behind the
  // gap, so it is given up too: 5000 - 2032 = 2968 bytes lost.
  EXPECT_TRUE(has(run.out, "cut: /a/one: 2032 of 5000 bytes kept, 2968 lost\n")) << run.out;
  EXPECT_EQ(runVantoInfo({"container", "cat", out, "a/one"}).out, std::string(2032, 'A'));
  EXPECT_EQ(runVantoInfo({"container", "cat", out, "two"}).out, "0123456789");
  EXPECT_EQ(runVantoInfo({"container", "recover", damaged, out}).status, 1);
  EXPECT_EQ(runVantoInfo({"container", "recover", damaged}).status, 2);

  using storage::testing::Node;
  Node root;
  root.storage = true;
  for (const char16_t* name : {u"big", u"small"}) {
    Node n;
    n.name = name;
    // Compound files keep streams under 4096 bytes in a shared mini stream. 9000 bytes therefore
    // get a sector chain of their own in the FAT, while the 100 bytes of "small" do not depend on
    // it.
    n.data.assign(name[0] == u'b' ? 9000 : 100, static_cast<unsigned char>(name[0]));
    root.children.push_back(n);
  }
  // The writer fills this in, so the offsets used for the damage follow the file as written and
  // need not be worked out by hand.
  storage::testing::Layout layout;
  std::vector<unsigned char> cfb = storage::testing::writeCompoundFile(root, 3, &layout);
  // "big" is directory entry 1 or 2; its first sector is a regular one, whose FAT entry now marks it free.
  for (std::uint32_t i = 1; i <= 2; ++i)
    if (cfb[storage::testing::directoryEntryOffset(layout, i)] == 'b') {
      // A FAT entry is four bytes and is indexed by sector number, so a stream that starts in
      // sector 10 has its entry 40 bytes into the table. The sum holds as long as the entry lies
      // in the first FAT sector, as it does in so small a file.
      const std::uint64_t fat = storage::testing::sectorOffset(layout, layout.fatStart) + 4u * layout.streamStart[i];
      for (int k = 0; k < 4; ++k) cfb[fat + k] = 0xFF;
    }
  const std::string broken = utf8(folder.write(u"broken.cfb", std::string(cfb.begin(), cfb.end())));
  const std::string tree = utf8(folder / u"tree");
  run = runVantoInfo({"container", "recover", broken, tree, "--to", "folder"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(has(run.out, "lost: /big (its sector chain is broken)\n")) << run.out;
  // The neighbour of the lost stream must come back whole, not just be listed.
  EXPECT_EQ(runVantoInfo({"container", "cat", tree, "small"}).out, std::string(100, 's'));
}

// container rm of a name that is not there says so, in every form it changes, with the exit status of a failure;
// the name that is there goes.
TEST(VantoInfo, ContainerRmOfAMissingNameSaysItIsNotThere) {
  ScratchFolder folder;
  ASSERT_TRUE(platform::createDirectory(folder / u"empty"));
  const std::string source = utf8(folder.write(u"one.bin", "one"));
  for (const char* form : {"portable32", "portable64", "folder"}) {
    SCOPED_TRACE(form);
    // Each form gets a container of its own name, so one pass of the loop cannot find what another
    // left behind.
    const std::string file = utf8(folder / platform::fromUtf8(std::string("c-") + form));
    ASSERT_EQ(runVantoInfo({"container", "convert", utf8(folder / u"empty"), file, "--to", form}).status, 0);
    ASSERT_EQ(runVantoInfo({"container", "put", file, "a/one", source}).status, 0);
    // A name missing at the top, one missing in a storage that exists, and one in a storage that
    // does not. The last ends in "one", so a search by the final part alone would wrongly find
    // a/one.
    for (const char* missing : {"nothing", "a/nothing", "zz/one"}) {
      const ToolRun run = runVantoInfo({"container", "rm", file, missing});
      EXPECT_EQ(run.status, 1) << missing;
      EXPECT_EQ(run.err, std::string("vantoinfo: rm: ") + missing + " is not in " + file + "\n");
    }
    EXPECT_EQ(runVantoInfo({"container", "rm", file, "a/one"}).status, 0);
    // The second removal fails because the first one really took the stream away; the cat after it
    // confirms this by another command.
    EXPECT_EQ(runVantoInfo({"container", "rm", file, "a/one"}).status, 1);
    EXPECT_EQ(runVantoInfo({"container", "cat", file, "a/one"}).status, 1);
  }
}

}  // namespace
}  // namespace vanto::testing
