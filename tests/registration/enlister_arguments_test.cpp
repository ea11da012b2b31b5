/*
 * Checks the three steps from a raw Windows command line to the tool's options: cutting off the
 * program name, splitting the rest into words, and reading those words into an EnlisterOptions.
 * Each step is tested alone on literal strings, though the result of one has the form the next one
 * takes. No process is started.
 */
#include "enlister_arguments.h"

#include <gtest/gtest.h>

namespace vanto::enlister {
namespace {

TEST(EnlisterArguments, SkipsTheProgramNameEvenWhenUnquotedWithBlanks) {
  const std::u16string self = u"C:\\Program Files\\Vanto\\x64\\Enlister.exe";
  EXPECT_EQ(argumentsAfterProgramName(self + u" /u /c \"C:\\a b\\s.exe\"", self), u"/u /c \"C:\\a b\\s.exe\"");
  EXPECT_EQ(argumentsAfterProgramName(u"c:\\program files\\vanto\\X64\\enlister.EXE \"x\"", self), u"\"x\"");
  EXPECT_EQ(argumentsAfterProgramName(u"\"" + self + u"\"  \"x\"", self), u"\"x\"");
  // A first word other than our own path ends at the first blank or tab.
  EXPECT_EQ(argumentsAfterProgramName(u"Enlister.exe\t/u x", self), u"/u x");
  EXPECT_EQ(argumentsAfterProgramName(self, self), u"");
  // A longer name that only starts like our path is not taken for it.
  EXPECT_EQ(argumentsAfterProgramName(u"C:\\Program Files\\Vanto\\x64\\Enlister.exe2 y", self),
            u"Files\\Vanto\\x64\\Enlister.exe2 y");
  EXPECT_EQ(argumentsAfterProgramName(u"\"unterminated", self), u"");
  EXPECT_EQ(argumentsAfterProgramName(u"", self), u"");
}

TEST(EnlisterArguments, SplitsLikeTheCRuntime) {
  using V = std::vector<std::u16string>;
  EXPECT_EQ(splitArguments(u"/u /c \"C:\\a b\\s.exe\""), (V{u"/u", u"/c", u"C:\\a b\\s.exe"}));
  EXPECT_EQ(splitArguments(u"  a\t\tb  "), (V{u"a", u"b"}));
  // Two backslashes before a quote give one backslash, and the quote still closes the argument.
  // After a single backslash, as in the next line, the quote is literal.
  EXPECT_EQ(splitArguments(u"\"a\\\\\" b"), (V{u"a\\", u"b"}));
  EXPECT_EQ(splitArguments(u"a\\\"b"), (V{u"a\"b"}));
  EXPECT_EQ(splitArguments(u"a\\\\b"), (V{u"a\\\\b"}));
  EXPECT_EQ(splitArguments(u"\"a\"\"b\""), (V{u"a\"b"}));
  EXPECT_EQ(splitArguments(u"\"\""), (V{u""}));
  EXPECT_EQ(splitArguments(u"\"open"), (V{u"open"}));
  EXPECT_EQ(splitArguments(u""), V{});
}

TEST(EnlisterArguments, ReadsOptionsAndExactlyOneImage) {
  EnlisterOptions o;
  std::string error;
  ASSERT_TRUE(parseEnlisterArguments({u"/u", u"-C", u"/T:5", u"C:\\s.dll"}, o, error));
  EXPECT_TRUE(o.unregister);
  EXPECT_TRUE(o.perUser);
  EXPECT_EQ(o.timeoutSeconds, 5u);
  EXPECT_EQ(o.image, u"C:\\s.dll");
  // The same options object is used again, so parsing must reset what the first call set, with the
  // time-out back at 60.
  ASSERT_TRUE(parseEnlisterArguments({u"C:\\s.dll"}, o, error));
  EXPECT_FALSE(o.unregister);
  EXPECT_FALSE(o.perUser);
  EXPECT_EQ(o.timeoutSeconds, 60u);

  const std::vector<std::vector<std::u16string>> bad = {
      {}, {u"/u"}, {u"a", u"b"}, {u""}, {u"/x", u"a"}, {u"/t:0", u"a"}, {u"/t:3601", u"a"},
      {u"/t:99999999999999999999", u"a"}, {u"/t:1s", u"a"}, {u"/t:", u"a"}, {u"/uu", u"a"},
  };
  for (const auto& arguments : bad) {
    // Clearing the text first makes each refusal supply its own message.
    error.clear();
    EXPECT_FALSE(parseEnlisterArguments(arguments, o, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace vanto::enlister
