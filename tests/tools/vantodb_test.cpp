// vantodb as the people who look after database files call it: a real process, its output and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../discovery/scratch_folder.h"
#include "../filedb/child_temporary_folder.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "tool_process.h"

namespace vanto::testing {
namespace {

ToolRun vantodb(const std::vector<std::string>& arguments, const std::string& input = "") {
  return runTool("vantodb", arguments, input);
}

std::string utf8(const std::u16string& s) { return platform::toUtf8(s); }

// The lines of a dump in sorted order: the order of records depends on the variant's hashes.
std::vector<std::string> sortedLines(const std::string& text) {
  // A final line feed opens no further line: "a\nb\n" gives two lines and empty text gives none,
  // while an empty line in between is kept.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Reads the file as it stands, carriage returns included, which the byte offsets and comparisons
// below need. A file that cannot be opened gives an empty string, so callers assert on the size or
// the content.
std::string fileBytes(const std::u16string& path) {
  platform::File f;
  std::string bytes;
  std::uint64_t size = 0;
  if (!f.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting) || !f.size(&size)) return bytes;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  f.readAt(0, bytes.data(), bytes.size(), &got);
  bytes.resize(got);
  return bytes;
}

// A file of count records key<i> = value<i>, written through load.
std::string loadedFile(const ScratchFolder& folder, const char16_t* name, int count, bool wide = false) {
  std::string input;
  for (int i = 0; i < count; ++i) input += "key" + std::to_string(i) + "\tvalue" + std::to_string(i) + "\n";
  std::string file = utf8(folder / name);
  std::vector<std::string> args = {"load", "--create", file};
  // The option goes in behind --create and ahead of the file name: load --create --64 FILE.
  if (wide) args.insert(args.begin() + 2, "--64");
  ToolRun run = vantodb(args, input);
  // An EXPECT, since the ASSERT macros return without a value and this function returns a string.
  // A failed load is therefore reported here and the test goes on.
  EXPECT_EQ(run.status, 0) << run.err;
  return file;
}

TEST(VantoDB, HelpVersionAndWrongCommandLines) {
  ToolRun help = vantodb({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"usage: vantodb", "stat", "dump", "get", "put", "delete", "load", "check", "reorganize",
                              "trace", "recover", "--json", "--hex", "exit status"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  // A command's --help is that command's part of the usage: its synopsis and entry, the options, the statuses.
  const std::string checkHelp = vantodb({"check", "--help"}).out;
  // rfind with position 0 is true for a prefix alone, so the synopsis must open the text.
  EXPECT_EQ(checkHelp.rfind("usage: vantodb check [--max N] FILE\n", 0), 0u) << checkHelp;
  EXPECT_EQ(checkHelp.find("reorganize FILE"), std::string::npos) << checkHelp;
  EXPECT_NE(checkHelp.find("--progress"), std::string::npos) << checkHelp;
  EXPECT_NE(checkHelp.find("exit status:"), std::string::npos) << checkHelp;
  EXPECT_EQ(vantodb({"help", "check"}).out, checkHelp);
  ToolRun version = vantodb({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vantodb " VANTODB_TEST_VERSION "\n");

  ScratchFolder folder;
  const std::string file = loadedFile(folder, u"a.db", 3);
  // No arguments at all print the same text as --help, but as an error: on standard error and with
  // status 2.
  ToolRun bare = vantodb({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, help.out);
  // Each entry breaks one rule of the command line: an unknown command or option, a missing or
  // surplus argument, an odd number of hex digits, a value given twice over, an empty key, a limit
  // that is absent, zero or no number, an unusable block size. The file named exists, so the
  // status 2 cannot stem from a failed open.
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"},
      {"stat"},
      {"stat", file, file},
      {"dump", "--frob", file},
      {"get", file},
      {"get", "--hex", file, "abc"},
      {"put", file, "k"},
      {"put", "--stdin", file, "k", "v"},
      {"put", file, "", "v"},
      {"check", "--max"},
      {"check", "--max", "0", file},
      {"check", "--max", "x", file},
      {"load", "--block-size", "12", file},
  };
  for (const auto& args : cases) {
    ToolRun run = vantodb(args);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(run.status, 2) << line;
    // A wrong command line leaves standard output empty, so a script that captures it gets
    // nothing, and the complaint is a single line that starts with the tool's name.
    EXPECT_EQ(run.out, "") << line;
    EXPECT_EQ(run.err.rfind("vantodb: ", 0), 0u) << line << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << line << run.err;
  }
}

TEST(VantoDB, RecordsRoundTripInBothVariants) {
  ScratchFolder folder;
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "64-bit" : "32-bit");
    // The name holds a space and a letter outside ASCII, so each call also checks that arguments
    // reach the tool unchanged.
    const std::string file = utf8(folder / (wide ? u"Mod\u00e8le 64.db" : u"Mod\u00e8le 32.db"));
    std::vector<std::string> create = {"put", "--create", "--block-size", "512", file, "abc", "hello world"};
    if (wide) create.insert(create.begin() + 1, "--64");
    ToolRun run = vantodb(create);
    ASSERT_EQ(run.status, 0) << run.err;
    // A successful put is silent on both streams.
    EXPECT_EQ(run.out + run.err, "");
    // Bytes of every value: with --hex on the command line, and through standard input.
    EXPECT_EQ(vantodb({"put", "--hex", file, "00ff5c", "09000a0d"}).status, 0);
    // All 256 byte values, among them zero, which no command-line argument can carry; hence the
    // way through standard input.
    std::string binary;
    for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
    EXPECT_EQ(vantodb({"put", "--stdin", file, "-all bytes"}, binary).status, 2);  // a key with a dash needs --
    EXPECT_EQ(vantodb({"put", "--stdin", "--", file, "-all bytes"}, binary).status, 0);
    EXPECT_EQ(vantodb({"put", file, "empty", ""}).status, 0);
    EXPECT_EQ(vantodb({"put", file, "caf\u00e9", "\u6a21\u578b"}).status, 0);

    // get writes the bare bytes of the value and adds no line feed, so binary values come back
    // exactly; with --hex the digits are text and end in one.
    EXPECT_EQ(vantodb({"get", file, "abc"}).out, "hello world");
    EXPECT_EQ(vantodb({"get", "--hex", file, "00ff5c"}).out, "09000a0d\n");
    EXPECT_EQ(vantodb({"get", "--", file, "-all bytes"}).out, binary);
    // An empty value and a missing key both print nothing on standard output; the status, 0 or 3,
    // tells them apart.
    run = vantodb({"get", file, "empty"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    run = vantodb({"get", file, "missing"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "vantodb: " + file + ": no record with the key missing\n");

    run = vantodb({"dump", file});
    ASSERT_EQ(run.status, 0) << run.err;
    // Builds the text dump should print for the 256 bytes: a backslash is doubled, 0x20 to 0x7E
    // stand for themselves, the rest become \x and two digits, as 0x09 becomes \x09. Bytes from
    // 0x80 up are escaped here because in ascending order no lead byte is followed by a
    // continuation byte, so none of them forms valid UTF-8; the accented key below does and is
    // printed as it is.
    std::string escapedAll;
    for (int b = 0; b < 256; ++b) {
      static const char kHex[] = "0123456789abcdef";
      if (b == '\\') escapedAll += "\\\\";
      else if (b >= 0x20 && b < 0x7F) escapedAll += static_cast<char>(b);
      else escapedAll += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
    // Listed in byte order to match sortedLines: the dash (0x2D) comes before the backslash
    // (0x5C), and that before the small letters. The deleted and missing keys play no part yet, so
    // all five records stored above appear.
    const std::vector<std::string> expected = {"-all bytes\t" + escapedAll, "\\x00\\xff\\\\\t\\x09\\x00\\x0a\\x0d",
                                               "abc\thello world", "caf\u00e9\t\u6a21\u578b", "empty\t"};
    EXPECT_EQ(sortedLines(run.out), std::vector<std::string>(expected.begin(), expected.end()));

    // What dump writes, load reads: the copy holds the same records, in the other variant too.
    const std::string copy = utf8(folder / (wide ? u"copy64.db" : u"copy32.db"));
    // No --64 in either round, so both copies have 32-bit offsets, copy64.db included; the second
    // round thus carries records from one variant to the other. run still holds the dump of the
    // original and must not be reassigned before the comparisons below are done.
    ToolRun loaded = vantodb({"load", "--create", copy}, run.out);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(sortedLines(vantodb({"dump", copy}).out), sortedLines(run.out));
    ToolRun hex = vantodb({"dump", "--hex", file});
    ToolRun hexCopy = vantodb({"load", "--hex", "--create", utf8(folder / u"hexcopy.db")}, hex.out);
    ASSERT_EQ(hexCopy.status, 0) << hexCopy.err;
    EXPECT_EQ(sortedLines(vantodb({"dump", utf8(folder / u"hexcopy.db")}).out), sortedLines(run.out));
    // Both rounds use this name, and the second must load into a new file rather than on top of
    // the first round's records.
    platform::removeFile(folder / u"hexcopy.db");

    run = vantodb({"dump", "--json", file});
    EXPECT_EQ(run.out.rfind("[\n{\"key\": ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("{\"key\": \"abc\", \"value\": \"hello world\"}"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("{\"key\": \"\\\\x00\\\\xff\\\\\\\\\", \"value\": \"\\\\x09\\\\x00\\\\x0a\\\\x0d\"}"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 4), "}\n]\n");

    EXPECT_EQ(vantodb({"delete", file, "abc"}).status, 0);
    // Deleting a key that is gone is told apart from an error: status 3 as for get, not 1.
    run = vantodb({"delete", file, "abc"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "vantodb: " + file + ": no record with the key abc\n");
    EXPECT_EQ(vantodb({"get", file, "abc"}).status, 3);
    EXPECT_EQ(vantodb({"check", file}).status, 0);
  }
  const std::string empty = utf8(folder / u"empty.db");
  // Loading from empty input still creates the file, one without records.
  ASSERT_EQ(vantodb({"load", "--create", empty}).status, 0);
  EXPECT_EQ(vantodb({"dump", "--json", empty}).out, "[]\n");
  // A malformed line stops load; what came before it is stored.
  ToolRun bad = vantodb({"load", empty}, "k1\tv1\nno tab here\nk2\tv2\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "vantodb: standard input line 2: no record in the form KEY<tab>VALUE\n");
  EXPECT_EQ(vantodb({"dump", empty}).out, "k1\tv1\n");
}

TEST(VantoDB, StatTellsTheFacts) {
  ScratchFolder folder;
  const std::string file = loadedFile(folder, u"s.db", 5);
  ToolRun run = vantodb({"stat", file});
  ASSERT_EQ(run.status, 0) << run.err;
  // Rows that close with a line feed must match to their end; the two that are left open go on
  // with figures this test does not fix. Depth 10 means 2^10 = 1024 directory entries, which at 4
  // bytes each fill the 4096 bytes stated.
  for (const char* row : {"variant:           32-bit offsets\n", "byte order:        little-endian\n",
                          "block size:        4096\n", "directory:         depth 10, 4096 bytes at 4096\n",
                          "buckets:           1\n", "records:           5 (", "file size:         20480\n",
                          "hash mode:         current\n", "statistics record: used ", "findings:          none\n"})
    EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
  run = vantodb({"stat", "--json", loadedFile(folder, u"w.db", 2, true)});
  ASSERT_EQ(run.status, 0) << run.err;
  // With 64-bit offsets the depth is 9, so the directory has 2^9 = 512 entries, half as many as in
  // the 32-bit file.
  for (const char* field : {"\"variant\": 64,", "\"blockSize\": 4096,", "\"depth\": 9,", "\"directoryEntries\": 512,",
                            "\"buckets\": 1,", "\"records\": 2,", "\"hashMode\": \"current\"", "\"statistics\": {\"used\": ",
                            "\"findings\": 0}"})
    EXPECT_NE(run.out.find(field), std::string::npos) << field << "\n" << run.out;
  const std::u16string notDb = folder.write(u"text.txt", "not a database file");
  run = vantodb({"stat", utf8(notDb)});
  EXPECT_EQ(run.status, 1);
  // The number is the first four bytes of the text read as little-endian: "not " is 6e 6f 74 20,
  // which gives 0x20746f6e.
  EXPECT_EQ(run.err, "vantodb: " + utf8(notDb) + ": magic number 0x20746f6e is that of neither variant of database file\n");
}

TEST(VantoDB, CheckListsEveryFindingAndExitsOneOnDamage) {
  ScratchFolder folder;
  const std::string file = loadedFile(folder, u"c.db", 20);
  ToolRun run = vantodb({"check", file});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, file + ": sound, 20 records in 1 bucket\n");
  EXPECT_EQ(run.err, "");
  run = vantodb({"check", "--progress", file});
  EXPECT_EQ(run.status, 0);
  // Progress goes to standard error, so standard output holds the verdict alone.
  EXPECT_NE(run.err.find("checking " + file + ": "), std::string::npos) << run.err;

  // The only bucket (at block 2) says it holds one entry more than it does (20 records and the statistics
  // record), and a record points past the end.
  std::string bytes = fileBytes(platform::fromUtf8(file));
  // The offsets patched below hold for this layout: five blocks of 4096 bytes with the bucket at 2
  // * 4096 = 8192.
  ASSERT_EQ(bytes.size(), 20480u);
  // The count goes from 21 to 22, within its lowest byte, so no carry is needed.
  bytes[8192 + 56] = static_cast<char>(bytes[8192 + 56] + 1);
  // The entries start 60 bytes into the bucket and take 20 bytes each. The loop passes those whose
  // first little-endian word has its top bit set and stops at the first occupied one, since damage
  // to a free entry would not be a record pointing astray.
  std::size_t entry = 8192 + 60;
  while ((static_cast<unsigned char>(bytes[entry + 3]) & 0x80) != 0) entry += 20;
  // This is the second-lowest byte of the offset that starts at entry + 8, so the offset becomes
  // at least 0x7F00 = 32512, beyond the file's 20480 bytes.
  bytes[entry + 9] = static_cast<char>(0x7F);
  const std::u16string damaged = folder.write(u"damaged.db", bytes);
  run = vantodb({"check", utf8(damaged)});
  EXPECT_EQ(run.status, 1);
  // Findings are the result of check and not a failure of the tool, so they go to standard output
  // and standard error stays empty.
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = sortedLines(run.out);
  // One line for each of the two damages and no summary after them.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_NE(run.out.find("the bucket at 8192 states 22 occupied entries, but 21 are occupied\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("lies outside the file\n"), std::string::npos) << run.out;
  run = vantodb({"check", "--max", "1", utf8(damaged)});
  EXPECT_EQ(run.status, 1);
  // Skips the one finding that is listed, whichever of the two it is, and compares the rest.
  EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), "1 further finding not listed (--max N lists more)\n");

  run = vantodb({"check", utf8(folder.write(u"junk.db", std::string(100, 'x')))});
  EXPECT_EQ(run.status, 1);
  // Here the wrong magic number is a finding on standard output, without the file's name; stat
  // reports the same as an error of its own.
  EXPECT_EQ(run.out, "magic number 0x78787878 is that of neither variant of database file\n");
  run = vantodb({"check", utf8(folder / u"missing.db")});
  EXPECT_EQ(run.status, 1);
  // The system's reason follows, in the system's words.
  const std::string opening = "vantodb: cannot open " + utf8(folder / u"missing.db") + ": ";
  EXPECT_EQ(run.err.rfind(opening, 0), 0u) << run.err;
  // More than one character beyond the opening: a reason of some length and the line feed.
  EXPECT_GT(run.err.size(), opening.size() + 1) << run.err;
}

// Reorganisation and the trace are the engine's work: the tool asks for them and reports what came of it.
TEST(VantoDB, CheckAndStatSayThatAFileWaitsForRecoveryAndAReaderHasItDone) {
  ScratchFolder folder;
  const std::string file = utf8(folder / u"interrupted.db");
  const std::string progress = utf8(folder / u"progress.txt");
  // A process that commits through a log (40 transactions), ended at its Nth change to a file: the first N after
  // its first commit at which its journal beside the file holds committed pages (a checkpoint removes it now and
  // then, so the N is searched for rather than fixed).
  std::string reported;
  ScratchFolder childTemporary;  // takes the logs that the ended processes leave
  const ChildTemporaryFolder redirected(childTemporary.path());
  for (int n = 20; n < 400; n += 7) {
    platform::removeFile(folder / u"interrupted.db");
    platform::removeFile(folder / u"interrupted.db-journal");
    platform::removeFile(folder / u"progress.txt");
    runTool("test_filedb_crash_child", {"run", "32", "log", file, "40", std::to_string(n), "0", progress});
    reported = fileBytes(platform::fromUtf8(progress));
    if (reported.find("committed ") != std::string::npos &&
        platform::pathExists(platform::fromUtf8(file + "-journal")))
      break;
  }
  ASSERT_EQ(reported.find("closed"), std::string::npos) << reported;
  const std::size_t lastLine = reported.rfind("committed ");
  ASSERT_NE(lastLine, std::string::npos) << reported;
  const std::string lastCommitted = std::to_string(std::stoul(reported.substr(lastLine + 10)));
  for (const char* command : {"check", "stat"}) {
    ToolRun run = vantodb({command, file});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err, "vantodb: " + file + ": waits for recovery of an interrupted change (its journal " + file +
                           "-journal); the next open for writing completes or undoes it\n")
        << command;
  }
  // A reader opens it through a writer of its own that recovers it first; then it is sound and committed.
  ToolRun dump = vantodb({"dump", file});
  EXPECT_EQ(dump.status, 0) << dump.err;
  ToolRun check = vantodb({"check", file});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(runTool("test_filedb_crash_child", {"verify", "32", file, "40", lastCommitted}).status, 0);
}

TEST(VantoDB, ReorganizeAndTrace) {
  ScratchFolder folder;
  // Long values replaced by short ones leave the file mostly free (and below the 200 blocks from which a flush
  // reorganises by itself).
  const std::string file = loadedFile(folder, u"r.db", 2000);
  // load replaces the value of a key that exists already, so the count stays at 2000 while the
  // values grow to 150 characters and then shrink to one.
  std::string shorter;
  for (int i = 0; i < 2000; ++i) shorter += "key" + std::to_string(i) + "\t" + std::string(150, 'v') + "\n";
  ASSERT_EQ(vantodb({"load", file}, shorter).status, 0);
  shorter.clear();
  for (int i = 0; i < 2000; ++i) shorter += "key" + std::to_string(i) + "\tv\n";
  ASSERT_EQ(vantodb({"load", file}, shorter).status, 0);
  // Taken before the change: reorganising may alter the order of the records but not the records,
  // hence the sorted comparison.
  const std::string before = vantodb({"dump", file}).out;
  const std::size_t sizeBefore = fileBytes(platform::fromUtf8(file)).size();
  ToolRun run = vantodb({"reorganize", file});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t sizeAfter = fileBytes(platform::fromUtf8(file)).size();
  // The sizes in the message are checked against the real sizes on disk, not just for their form.
  EXPECT_EQ(run.out, file + ": reorganized, " + std::to_string(sizeBefore) + " bytes before, " +
                         std::to_string(sizeAfter) + " after\n");
  EXPECT_LT(sizeAfter, sizeBefore);
  EXPECT_EQ(vantodb({"check", file}).status, 0);
  EXPECT_EQ(sortedLines(vantodb({"dump", file}).out), sortedLines(before));
  run = vantodb({"reorganize", utf8(folder.write(u"junk.db", "not a database"))});
  EXPECT_EQ(run.status, 1);

  const std::string small = loadedFile(folder, u"t.db", 2);
  for (int round = 1; round <= 2; ++round) {
    run = vantodb({"trace", small});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(".trace: "), std::string::npos) << run.out;
  }
  // Each request appends a block of its own (in text mode: on Windows its lines end in CR LF).
  std::string trace = fileBytes(platform::fromUtf8(small + ".trace"));
  trace.erase(std::remove(trace.begin(), trace.end(), '\r'), trace.end());
  // A block opens with an empty line, so the first one stands at offset 0. The search from 1 then
  // finds the second, which shows that the later request did not overwrite the earlier.
  EXPECT_EQ(trace.find("\nBegin of trace\n"), 0u) << trace;
  EXPECT_NE(trace.find("\nBegin of trace\n", 1), std::string::npos) << trace;
  // 6b657930 is key0 in hex, four bytes, the first of the two records.
  EXPECT_NE(trace.find("Key = 6b657930 , key size = 4, hash = "), std::string::npos) << trace;
  platform::removeFile(platform::fromUtf8(small + ".trace"));
}

// recover as the people who look after a damaged file call it: the summary, --json, the exit status, and the new
// file that holds the records that survived while the damaged one stays as it was.
TEST(VantoDB, RecoverWritesTheSurvivingRecordsIntoANewFile) {
  ScratchFolder folder;
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "64-bit" : "32-bit");
    const std::string file = loadedFile(folder, wide ? u"s64.db" : u"s32.db", 300, wide);
    const std::string out = utf8(folder / (wide ? u"o64.db" : u"o32.db"));
    ToolRun run = vantodb({"recover", file, out});
    ASSERT_EQ(run.status, 0) << run.err;
    // Without --json the summary goes to standard error; with it the report goes to standard
    // output and standard error is empty, as checked further down.
    EXPECT_EQ(run.out, "");
    // The blank after the number keeps a larger count such as 3000 from matching.
    EXPECT_NE(run.err.find("records recovered: 300 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("entries dropped:   0 "), std::string::npos) << run.err;
    EXPECT_EQ(vantodb({"check", out}).status, 0);
    EXPECT_EQ(sortedLines(vantodb({"dump", out}).out), sortedLines(vantodb({"dump", file}).out));
    // The output exists from the run above, so a repeated call refuses and exits with 1 instead of
    // replacing it.
    run = vantodb({"recover", file, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("vantodb: recover: " + file + ": the output file exists already; nothing written\n"),
              std::string::npos)
        << run.err;

    // The header gone and one record's key bytes overwritten: the variant and block size are found by trying,
    // and the entry whose key no longer hashes to it is dropped.
    std::string bytes = fileBytes(platform::fromUtf8(file));
    std::fill(bytes.begin(), bytes.begin() + 40, '\0');
    // Key and value lie side by side in the file, so the joined text finds the stored record.
    // Changing the byte at index 4 turns key123 into key1X3 and leaves the value as it was.
    const std::size_t key = bytes.find("key123value123");
    ASSERT_NE(key, std::string::npos);
    bytes[key + 4] = 'X';
    const std::u16string damaged = folder.write(wide ? u"d64.db" : u"d32.db", bytes);
    const std::string repaired = utf8(folder / (wide ? u"r64.db" : u"r32.db"));
    run = vantodb({"recover", "--json", utf8(damaged), repaired});
    // The status is 1 although the new file was written, because an entry was lost on the way: 300
    // records less one mismatch leaves 299.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(std::string("\"variant\": ") + (wide ? "64" : "32") + ", \"blockSize\": 4096, "
                           "\"headerIntact\": false, \"directoryUsed\": false"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"recordsRecovered\": 299, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"keyMismatch\": 1, "), std::string::npos) << run.out;
    EXPECT_EQ(fileBytes(damaged), bytes) << "the damaged file was written to";
    EXPECT_EQ(vantodb({"check", repaired}).status, 0);
    // The damaged key is absent from the result and its neighbour has its own value still, so the
    // loss stays confined to one record.
    EXPECT_EQ(vantodb({"get", repaired, "key123"}).status, 3);
    EXPECT_EQ(vantodb({"get", repaired, "key124"}).out, "value124");
  }
  // 5000 equal bytes hold no database at all. recover fails and leaves no output file behind.
  EXPECT_EQ(vantodb({"recover", utf8(folder.write(u"junk.db", std::string(5000, 'x'))), utf8(folder / u"j.db")}).status,
            1);
  EXPECT_FALSE(platform::pathExists(folder / u"j.db"));
  // One file name too few, both variants at once, a block size of 1000 and an unknown option. The
  // files a and b need not exist, as the command line is refused with 2 first. The first element
  // spells out its type so that the type of the whole list can be deduced.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"recover", "a"}, {"recover", "--32", "--64", "a", "b"},
        {"recover", "--block-size", "1000", "a", "b"}, {"recover", "--bogus", "a", "b"}})
    EXPECT_EQ(vantodb(wrong).status, 2) << wrong[1];
}

}  // namespace
}  // namespace vanto::testing
