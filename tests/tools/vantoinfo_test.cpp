// vantoinfo as users and scripts call it: a real process, its output and its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../discovery/scratch_folder.h"
#include "platform/text.h"
#include "tool_process.h"

namespace vanto::testing {
namespace {

std::string utf8(const std::u16string& s) { return platform::toUtf8(s); }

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
  ToolRun commandHelp = runVantoInfo({"start", "--help"});
  EXPECT_EQ(commandHelp.status, 0);
  EXPECT_EQ(commandHelp.out, help.out);
  ToolRun version = runVantoInfo({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vantoinfo " VANTOINFO_TEST_VERSION "\n");
}

TEST(VantoInfo, WrongCommandLines) {
  ScratchFolder folder;
  std::string file = utf8(folder.write(u"A.vanto", "VANTO_Version=\"4.5\""));
  const std::vector<std::vector<std::string>> cases = {
      {}, {"bogus"}, {"project"}, {"project", file, file}, {"project", "--frob", file}, {"project", "--explain", file},
      {"start"}, {"start", "--frob", file}, {"list", "--explain"},
  };
  for (const auto& args : cases) {
    ToolRun run = runVantoInfo(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST(VantoInfo, ProjectReleases) {
  ScratchFolder folder;
  std::u16string text = folder.write(u"Mod\u00e8le \u6a21\u578b.vanto", "a\r\nVANTO_Version = \"4.96.4.6 x64\"\r\n");
  std::u16string packed = folder.write(u"Old.VantoPack", "");
  std::u16string noEntry = folder.write(u"-dash.vanto", "[Project]\n");

  ToolRun run = runVantoInfo({"project", utf8(text)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, utf8(text) + ": 4.96.4.6 Unicode x64\n");
  EXPECT_EQ(run.err, "");

  run = runVantoInfo({"project", "--json", utf8(text)});
  EXPECT_EQ(run.status, 0);
  std::string file = utf8(text);
  std::string escaped;
  for (char c : file) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(run.out, "{\"File\": \"" + escaped +
                         "\", \"Major\": \"4\", \"Minor\": \"96\", \"Release\": \"4\", \"Revision\": \"6\", "
                         "\"Flavor\": \"Unicode\", \"Platform\": \"x64\"}\n");

  run = runVantoInfo({"project", utf8(packed), "--json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\"Major\": \"3\", \"Minor\": \"8\", \"Flavor\": \"ASCII\", \"Platform\": \"x86\"}"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Release"), std::string::npos);

  // A file name that begins with a dash, after the end of the options.
  run = runVantoInfo({"project", "--", utf8(noEntry)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, utf8(noEntry) + ": 4.0 ASCII x86\n");
}

TEST(VantoInfo, UnreadableOrUnrecognisedProjects) {
  ScratchFolder folder;
  const std::u16string files[] = {
      folder / u"Missing \u00e9.vanto",
      folder.makeFolder(u"Tree.vanto"),
      folder.write(u"Model.vanto.bak", "VANTO_Version=\"4.5\""),
  };
  for (const std::u16string& f : files) {
    for (const char* command : {"project", "start"}) {
      ToolRun run = runVantoInfo({command, utf8(f)});
      EXPECT_EQ(run.status, 1) << utf8(f);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(lineCount(run.err), 1u) << run.err;
      EXPECT_NE(run.err.find("\"" + utf8(f) + "\""), std::string::npos) << run.err;
    }
  }
}

#ifndef _WIN32
TEST(VantoInfo, DiscoveryNeedsWindows) {
  ScratchFolder folder;
  std::string file = utf8(folder.write(u"A.vanto", "VANTO_Version=\"4.5\""));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"list", "--json"}, {"start", file}}) {
    ToolRun run = runVantoInfo(args);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Windows"), std::string::npos);
  }
}
#endif

}  // namespace
}  // namespace vanto::testing
