// The registry script parser: the module's two scripts parse into the expected trees, replacements apply inside
// tokens only, and malformed scripts fail as a whole with a clear error.
#include "com/registry_script.h"

#include <gtest/gtest.h>

#include <string>

namespace vanto::selector::com {
namespace {

using Removal = RegistryScriptKey::Removal;

// CRLF line ends and tabs are used here, LF alone in the class script, so the two fixtures cover
// both kinds of line end. The %APPID% placeholder stands once as a key name and once as a value,
// and both places must be replaced.
const char16_t kAppIdScript[] =
    u"HKCU\r\n{\r\n\tNoRemove AppID\r\n\t{\r\n\t\t'%APPID%' = s 'VantoSelector'\r\n"
    u"\t\t'VantoSelector.DLL'\r\n\t\t{\r\n\t\t\tval AppID = s '%APPID%'\r\n\t\t}\r\n\t}\r\n}\r\n";

// The braced GUID after ForceRemove is a key name without quotes, while a brace followed by white
// space opens a block, so the parser has to tell the two apart. %MODULETYPE% likewise stands
// unquoted as a key name. The AppID value is deliberately placed between two subkeys to test which
// key owns it.
const char16_t kClassScript[] =
    u"HKCR\n{\n"
    u"\tVantoSelector.Selector32.2 = s '%FriendlyName%'\n\t{\n\t\tCLSID = s '{5e2b7c41-83d0-4f6a-9b1e-2c7d40a9f318}'\n\t}\n"
    u"\tNoRemove CLSID\n\t{\n"
    u"\t\tForceRemove {5e2b7c41-83d0-4f6a-9b1e-2c7d40a9f318} = s '%FriendlyName%'\n\t\t{\n"
    u"\t\t\tForceRemove Programmable\n"
    u"\t\t\t%MODULETYPE% = s '%MODULE%'\n\t\t\t{\n\t\t\t\tval ThreadingModel = s 'apartment'\n\t\t\t}\n"
    u"\t\t\tval AppID = s '%APPID%'\n"
    u"\t\t\tTypeLib = s '%MODULEGUID%'\n"
    u"\t\t}\n\t}\n}\n";

// "Module" is added in mixed case but the class script writes %MODULE%, so the lookup must ignore
// case. MODULEGUID and MODULETYPE begin with the same letters, so a name has to match in full up
// to its closing percent sign, not by prefix.
RegistryReplacements moduleReplacements() {
  RegistryReplacements r;
  r.add(u"APPID", u"{4F7A2D19-B60C-4E83-A5F1-0C39D7E2846B}");
  r.add(u"Module", u"C:\\Inst\\x86\\VantoSelector.dll");
  r.add(u"MODULEGUID", u"{4F7A2D19-B60C-4E83-A5F1-0C39D7E2846B}");
  r.add(u"MODULETYPE", u"InprocServer32");
  r.add(u"FriendlyName", u"CSelector Object");
  return r;
}

TEST(RegistryScriptParser, AppIdScriptGivesTwoKeysBelowAKeptAppIdKey) {
  auto result = parseRegistryScript(kAppIdScript, moduleReplacements());
  // Stopping here on failure protects the indexing below, since a failed parse hands out no roots.
  // The offset in the message shows where in the script parsing stopped.
  ASSERT_TRUE(result.ok()) << registryScriptErrorName(result.error) << " at " << result.offset;
  ASSERT_EQ(result.script.roots.size(), 1u);
  const auto& root = result.script.roots[0];
  EXPECT_EQ(root.root, RegistryRoot::CurrentUser);
  ASSERT_EQ(root.keys.size(), 1u);
  const auto& appId = root.keys[0];
  EXPECT_EQ(appId.name, u"AppID");
  EXPECT_EQ(appId.removal, Removal::NoRemove);
  // A key written without "=" has no default value at all, which the tree keeps apart from a
  // default value that is present.
  EXPECT_FALSE(appId.defaultValue);
  ASSERT_EQ(appId.subkeys.size(), 2u);
  EXPECT_EQ(appId.subkeys[0].name, u"{4F7A2D19-B60C-4E83-A5F1-0C39D7E2846B}");
  ASSERT_TRUE(appId.subkeys[0].defaultValue);
  EXPECT_EQ(appId.subkeys[0].defaultValue->text, u"VantoSelector");
  EXPECT_TRUE(appId.subkeys[0].subkeys.empty());
  const auto& dll = appId.subkeys[1];
  EXPECT_EQ(dll.name, u"VantoSelector.DLL");
  EXPECT_FALSE(dll.defaultValue);
  ASSERT_EQ(dll.values.size(), 1u);
  EXPECT_EQ(dll.values[0].first, u"AppID");
  EXPECT_EQ(dll.values[0].second.type, RegistryValueType::String);
  EXPECT_EQ(dll.values[0].second.text, u"{4F7A2D19-B60C-4E83-A5F1-0C39D7E2846B}");
}

TEST(RegistryScriptParser, ClassScriptKeepsFlagsValuesAndOrder) {
  auto result = parseRegistryScript(kClassScript, moduleReplacements());
  ASSERT_TRUE(result.ok()) << registryScriptErrorName(result.error) << " at " << result.offset;
  const auto& keys = result.script.roots.at(0).keys;
  EXPECT_EQ(result.script.roots[0].root, RegistryRoot::ClassesRoot);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].name, u"VantoSelector.Selector32.2");
  EXPECT_EQ(keys[0].defaultValue->text, u"CSelector Object");
  EXPECT_EQ(keys[0].subkeys.at(0).defaultValue->text, u"{5e2b7c41-83d0-4f6a-9b1e-2c7d40a9f318}");
  const auto& clsid = keys[1].subkeys.at(0);
  EXPECT_EQ(keys[1].removal, Removal::NoRemove);
  EXPECT_EQ(clsid.removal, Removal::ForceRemove);
  // Only Programmable, InprocServer32 and TypeLib count as subkeys; the "val" line among them goes
  // to the values and must not shift their order.
  ASSERT_EQ(clsid.subkeys.size(), 3u);
  EXPECT_EQ(clsid.subkeys[0].name, u"Programmable");
  EXPECT_EQ(clsid.subkeys[0].removal, Removal::ForceRemove);
  EXPECT_FALSE(clsid.subkeys[0].defaultValue);
  EXPECT_EQ(clsid.subkeys[1].name, u"InprocServer32");
  EXPECT_EQ(clsid.subkeys[1].defaultValue->text, u"C:\\Inst\\x86\\VantoSelector.dll");
  EXPECT_EQ(clsid.subkeys[1].values.at(0).first, u"ThreadingModel");
  EXPECT_EQ(clsid.subkeys[1].values.at(0).second.text, u"apartment");
  EXPECT_EQ(clsid.subkeys[2].name, u"TypeLib");
  // A value of the parent that follows a subkey block belongs to the parent, not to the subkey.
  ASSERT_EQ(clsid.values.size(), 1u);
  EXPECT_EQ(clsid.values[0].first, u"AppID");
}

TEST(RegistryScriptParser, ReplacementsApplyInsideTokensOnly) {
  RegistryReplacements r;
  // If replacements were pasted into the raw script before it is split into tokens, this text
  // would close the string and the block and open a second root, HKLM. It must arrive unchanged as
  // the default value.
  r.add(u"Evil", u"x' } HKLM { 'y");
  r.add(u"Pct", u"100");
  // In '%pct%%%' the first part, %pct%, gives 100 and the remaining %% gives one literal percent
  // sign, so the value reads 100%. The number 0x10 is hexadecimal and gives 16.
  auto result = parseRegistryScript(u"HKCU { Test = s '%EVIL%' { val 'a b' = s '%pct%%%' val N = d 0x10 } }", r);
  ASSERT_TRUE(result.ok()) << registryScriptErrorName(result.error);
  // A second root here would mean that the replaced text had been parsed as script.
  ASSERT_EQ(result.script.roots.size(), 1u);
  const auto& key = result.script.roots[0].keys.at(0);
  EXPECT_EQ(key.defaultValue->text, u"x' } HKLM { 'y");
  EXPECT_EQ(key.values.at(0).first, u"a b");
  EXPECT_EQ(key.values.at(0).second.text, u"100%");
  EXPECT_EQ(key.values.at(1).second.type, RegistryValueType::Dword);
  EXPECT_EQ(key.values.at(1).second.number, 16u);
}

TEST(RegistryScriptParser, DoubledApostropheAndEmptyScript) {
  // Inside quotes two apostrophes stand for one, in key names and in values alike. The root is
  // given by its long name, which is accepted like HKCU.
  auto result = parseRegistryScript(u"HKEY_CURRENT_USER { 'it''s' = s 'a''b' }", {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.script.roots[0].keys.at(0).name, u"it's");
  EXPECT_EQ(result.script.roots[0].keys[0].defaultValue->text, u"a'b");
  // A script of white space alone is a success with no roots, not an UnexpectedEnd.
  auto empty = parseRegistryScript(u" \r\n\t", {});
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.script.roots.empty());
}

struct BadScript {
  // Must end with a zero unit, because caseName walks the text until it finds one.
  const char16_t* text;
  RegistryScriptError error;
};

class RegistryScriptParserErrors : public ::testing::TestWithParam<BadScript> {};

// A case's name: the error it must give, then its script spelt out with the symbols as words (a test name holds
// only letters, digits and underscores), so that the name says what the case is and stays the same in every build.
std::string caseName(const ::testing::TestParamInfo<BadScript>& info) {
  // For the script "HKCU { A = s 'x' " the error's name is followed by
  // _HKCU_Open_A_Is_s_Quote_x_Quote. Spaces leave no trace beside symbols, so two cases with the
  // same error that differ only there would get the same name, and GoogleTest requires unique
  // names.
  std::string name = registryScriptErrorName(info.param.error);
  bool inWord = false;
  for (const char16_t* c = info.param.text; *c; ++c) {
    const char16_t ch = *c;
    // The ranges are spelt out because isalnum depends on the locale and is undefined for most
    // char16_t values. They also keep the later cast to char lossless.
    const bool alnum = (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z');
    if (alnum) {
      if (!inWord) name += '_';
      name += static_cast<char>(ch);
    } else if (ch == u'{') {
      name += "_Open";
    } else if (ch == u'}') {
      name += "_Close";
    } else if (ch == u'=') {
      name += "_Is";
    } else if (ch == u'\'') {
      name += "_Quote";
    } else if (ch == u'%') {
      name += "_Percent";
    } else if (ch != u' ') {
      // Other units appear by their decimal code, so a tab would give _U9.
      name += "_U" + std::to_string(static_cast<unsigned>(ch));
    }
    // A space or symbol ends the word, so "A B" gives _A_B while "AB" gives _AB.
    inWord = alnum;
  }
  return name;
}

TEST_P(RegistryScriptParserErrors, FailAsAWhole) {
  RegistryReplacements r;
  // With KNOWN defined, the case '%KNOWN' can fail only for its missing closing percent sign, not
  // for an undefined name.
  r.add(u"KNOWN", u"v");
  auto result = parseRegistryScript(GetParam().text, r);
  EXPECT_EQ(result.error, GetParam().error) << registryScriptErrorName(result.error);
  EXPECT_TRUE(result.script.roots.empty());  // nothing half parsed is handed out
}

// Some cases pin down which error wins. A surplus closing brace is read where a root is expected,
// hence UnknownRoot; a quoted 'HKCU' is no root either; 4294967296 is 2^32, one more than a DWORD
// holds; and "val" directly below a root is MisplacedValue.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryScriptParserErrors,
    ::testing::Values(BadScript{u"HKCU { A = s 'x' ", RegistryScriptError::UnexpectedEnd},
                      BadScript{u"HKCU { A { B }", RegistryScriptError::UnexpectedEnd},
                      BadScript{u"HKCU { A = s 'x }", RegistryScriptError::UnterminatedString},
                      BadScript{u"HKXX { A }", RegistryScriptError::UnknownRoot},
                      BadScript{u"'HKCU' { A }", RegistryScriptError::UnknownRoot},
                      BadScript{u"HKCU { A } }", RegistryScriptError::UnknownRoot},
                      BadScript{u"HKCU A", RegistryScriptError::ExpectedOpenBrace},
                      BadScript{u"HKCU { = }", RegistryScriptError::UnexpectedToken},
                      BadScript{u"HKCU { A { { } }", RegistryScriptError::UnexpectedToken},
                      BadScript{u"HKCU { A = q 'x' }", RegistryScriptError::ExpectedValueType},
                      BadScript{u"HKCU { A = s B }", RegistryScriptError::ExpectedValue},
                      BadScript{u"HKCU { A = d 'zz' }", RegistryScriptError::BadNumber},
                      BadScript{u"HKCU { A = d 4294967296 }", RegistryScriptError::BadNumber},
                      BadScript{u"HKCU { A = s '%UNKNOWN%' }", RegistryScriptError::UnknownReplacement},
                      BadScript{u"HKCU { A = s '%KNOWN' }", RegistryScriptError::UnknownReplacement},
                      BadScript{u"HKCU { val A = s 'x' }", RegistryScriptError::MisplacedValue},
                      BadScript{u"HKCU { A { val B s 'x' } }", RegistryScriptError::ExpectedValue}),
    caseName);

TEST(RegistryScriptParser, LimitsOnDepthAndLength) {
  std::u16string deep = u"HKCU {";
  // With the block of HKCU itself this opens kMaxRegistryScriptDepth + 2 blocks. All are closed
  // again below, so depth is the only thing wrong with the script.
  for (int i = 0; i < kMaxRegistryScriptDepth + 1; ++i) deep += u" K {";
  for (int i = 0; i < kMaxRegistryScriptDepth + 1; ++i) deep += u" }";
  deep += u" }";
  EXPECT_EQ(parseRegistryScript(deep, {}).error, RegistryScriptError::NestingTooDeep);

  std::u16string atLimit = u"HKCU {";
  // One key fewer than the limit, which together with the block of HKCU makes exactly
  // kMaxRegistryScriptDepth open blocks.
  for (int i = 0; i < kMaxRegistryScriptDepth - 1; ++i) atLimit += u" K {";
  for (int i = 0; i < kMaxRegistryScriptDepth - 1; ++i) atLimit += u" }";
  atLimit += u" }";
  EXPECT_TRUE(parseRegistryScript(atLimit, {}).ok());

  // 256 and 255 units lie on either side of the longest accepted key name, so an off-by-one in the
  // check fails one of the two.
  EXPECT_EQ(parseRegistryScript(u"HKCU { " + std::u16string(256, u'k') + u" }", {}).error,
            RegistryScriptError::NameTooLong);
  EXPECT_TRUE(parseRegistryScript(u"HKCU { " + std::u16string(255, u'k') + u" }", {}).ok());
  // An overlong value text reports NameTooLong as well. This length only shows that a limit
  // exists, not where it lies.
  EXPECT_EQ(parseRegistryScript(u"HKCU { A = s '" + std::u16string(20000, u'v') + u"' }", {}).error,
            RegistryScriptError::NameTooLong);
}

}  // namespace
}  // namespace vanto::selector::com
