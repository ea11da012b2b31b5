/*
 * Pins down the command line handed to the registration tool and the paths that may be its target.
 * The two parts depend on each other: the target goes between plain quotes, so a path that could
 * break out of them has to be refused.
 */
#include "registration/tool_command_line.h"

#include <gtest/gtest.h>

namespace vanto::registration {
namespace {

TEST(ToolCommandLine, PutsTheOptionsInOrderBeforeTheQuotedTarget) {
  const std::u16string tool = u"C:\\Program Files\\Vanto\\x64\\Enlister.exe";
  const std::u16string target = u"C:\\Vanto 5\\Bin\\VantoCOM.exe";
  // Of the two flags, the first adds /u when true and the second adds /c when false.
  EXPECT_EQ(composeToolCommandLine(tool, target, false, true), tool + u" \"" + target + u"\"");
  EXPECT_EQ(composeToolCommandLine(tool, target, true, true), tool + u" /u \"" + target + u"\"");
  EXPECT_EQ(composeToolCommandLine(tool, target, false, false), tool + u" /c \"" + target + u"\"");
  EXPECT_EQ(composeToolCommandLine(tool, target, true, false), tool + u" /u /c \"" + target + u"\"");
}

TEST(ToolCommandLine, AcceptsOnlyPathsThatStayOneQuotedArgument) {
  EXPECT_TRUE(isSafeQuotedArgument(u"C:\\Vanto 5\\Bin\\VantoCOM.exe"));
  EXPECT_TRUE(isSafeQuotedArgument(u"\\\\server\\share\\a b\\c.dll"));
  EXPECT_TRUE(isSafeQuotedArgument(u"relative\\server.dll"));
  EXPECT_TRUE(isSafeQuotedArgument(u"C:\\\u00e9t\u00e9\\\u4e2d.dll"));
  EXPECT_FALSE(isSafeQuotedArgument(u""));
  EXPECT_FALSE(isSafeQuotedArgument(u"C:\\a\" /u \"C:\\b.exe"));
  EXPECT_FALSE(isSafeQuotedArgument(u"C:\\folder\\"));  // the backslash would escape the closing quote
  EXPECT_FALSE(isSafeQuotedArgument(u"C:\\a\nb.dll"));
  EXPECT_FALSE(isSafeQuotedArgument(u"C:\\a\tb.dll"));
  // The explicit length keeps the null character inside: 4 characters before it and 5 after make
  // 10. Without it the string would end at C:\a.
  EXPECT_FALSE(isSafeQuotedArgument(std::u16string(u"C:\\a\0b.dll", 10)));
}

}  // namespace
}  // namespace vanto::registration
