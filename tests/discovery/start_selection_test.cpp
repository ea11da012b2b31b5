/*
 * Checks which installation is picked for a project, and why each other candidate was passed over.
 * A table of hand-written lists fixes the expected path, pass, fallback flag and verdicts. A
 * second test builds random lists and compares the index from explainSelection with the one from
 * choiceByTheRules, which reaches it by filtering instead of by passes. It then checks each
 * verdict against the record it describes. Both tests build their records with installation(), and
 * the order of a list matters because it settles ties.
 */
#include "discovery/start_selection.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text.h"

namespace vanto::discovery {
namespace {

using V = CandidateVerdict;
// Names for the bool arguments, so that a table row reads as words; kFull is the opposite of
// kViewer and kAscii of kUnicode.
constexpr bool kUnicode = true, kAscii = false, kX64 = true, kX86 = false, kViewer = true, kFull = false;

// The path doubles as the label by which a row names its expected winner, so the paths within one
// row must differ.
InstallationRecord installation(const char16_t* path, int major, int minor, bool isX64, bool isViewer = kFull,
                                bool isUnicode = kUnicode, int release = 0) {
  InstallationRecord r;
  r.major = major;
  r.minor = minor;
  r.release = release;
  r.revision = 0;
  r.isUnicode = isUnicode;
  r.isX64 = isX64;
  r.isViewer = isViewer;
  r.path = path;
  return r;
}

// One row of the table. The verdicts stand in the order of the candidates, one for each, and
// chosen is an empty path when the pass is None.
struct Case {
  const char* name;
  std::vector<InstallationRecord> candidates;
  const char16_t* chosen;
  SelectionPass pass;
  bool fallback;
  std::vector<CandidateVerdict> verdicts;
  // Comes last and has a default, so that a row can leave it out; the rows that test another
  // flavour, platform or release give their own.
  ProjectVersion project = {4, 5, -1, -1, kUnicode, kX64};
};

// The project needs 4.5 Unicode x64 unless a case says otherwise; candidates are Unicode full installations unless
// stated; the list is in discovery order.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"no candidates", {}, u"", SelectionPass::None, false, {}},
      {"only older ones", {installation(u"43", 4, 3, kX64), installation(u"44", 4, 4, kX64)}, u"",
       SelectionPass::None, false, {V::Older, V::Older}},
      {"older of every kind", {installation(u"44v", 4, 4, kX64, kViewer), installation(u"43a", 4, 3, kX64, kFull, kAscii)},
       u"", SelectionPass::None, false, {V::Older, V::Older}},
      {"exact: matching platform over the other, found later",
       {installation(u"A", 4, 5, kX86), installation(u"B", 4, 5, kX64)}, u"B", SelectionPass::Exact, false,
       {V::OtherPlatform, V::Chosen}},
      {"exact: of two matching, the one found last",
       {installation(u"A", 4, 5, kX64), installation(u"B", 4, 5, kX64)}, u"B", SelectionPass::Exact, false,
       {V::FoundEarlier, V::Chosen}},
      {"exact: of two of the other platform, the one found first",
       {installation(u"A", 4, 5, kX86), installation(u"B", 4, 5, kX86)}, u"A", SelectionPass::Exact, false,
       {V::Chosen, V::FoundLater}},
      {"exact: last matching one among others",
       {installation(u"A", 4, 5, kX64), installation(u"B", 4, 5, kX86), installation(u"C", 4, 5, kX64)}, u"C",
       SelectionPass::Exact, false, {V::FoundEarlier, V::OtherPlatform, V::Chosen}},
      {"exact viewer over a newer full installation",
       {installation(u"V45", 4, 5, kX64, kViewer), installation(u"F47", 4, 7, kX64)}, u"V45", SelectionPass::Exact,
       false, {V::Chosen, V::NotExact}},
      {"exact of the other platform over a newer matching one",
       {installation(u"A45", 4, 5, kX86), installation(u"B49", 4, 9, kX64)}, u"A45", SelectionPass::Exact, false,
       {V::Chosen, V::NotExact}},
      {"exact: full of the other platform over a matching viewer",
       {installation(u"V", 4, 5, kX64, kViewer), installation(u"F", 4, 5, kX86)}, u"F", SelectionPass::Exact, false,
       {V::Viewer, V::Chosen}},
      {"newer: full over a newer viewer",
       {installation(u"F46", 4, 6, kX64), installation(u"V49", 4, 9, kX64, kViewer)}, u"F46", SelectionPass::Newer,
       false, {V::Chosen, V::Viewer}},
      {"newer: full of the other platform over a matching viewer",
       {installation(u"V47", 4, 7, kX64, kViewer), installation(u"F46", 4, 6, kX86)}, u"F46", SelectionPass::Newer,
       false, {V::Viewer, V::Chosen}},
      {"newer: among viewers only, the highest",
       {installation(u"V46", 4, 6, kX64, kViewer), installation(u"V49", 4, 9, kX86, kViewer)}, u"V49",
       SelectionPass::Newer, false, {V::LowerRelease, V::Chosen}},
      {"flavour weighs more than the exact release",
       {installation(u"A45", 4, 5, kX64, kFull, kAscii), installation(u"U47", 4, 7, kX64)}, u"U47",
       SelectionPass::Newer, false, {V::OtherFlavour, V::Chosen}},
      {"flavour weighs more than being a full installation",
       {installation(u"A45", 4, 5, kX64, kFull, kAscii), installation(u"V49", 4, 9, kX64, kViewer)}, u"V49",
       SelectionPass::Newer, false, {V::OtherFlavour, V::Chosen}},
      {"newer: the other platform wins a tie at the top",
       {installation(u"x64-46", 4, 6, kX64), installation(u"x86-48", 4, 8, kX86), installation(u"x64-48", 4, 8, kX64)},
       u"x86-48", SelectionPass::Newer, false, {V::LowerRelease, V::Chosen, V::MatchingPlatform}},
      {"newer: of the other platform at the top, the one found last",
       {installation(u"A", 4, 8, kX64), installation(u"B", 4, 8, kX86), installation(u"C", 4, 8, kX86)}, u"C",
       SelectionPass::Newer, false, {V::MatchingPlatform, V::FoundEarlier, V::Chosen}},
      {"newer: of two matching at the top, the one found first",
       {installation(u"A", 4, 8, kX64), installation(u"B", 4, 8, kX64)}, u"A", SelectionPass::Newer, false,
       {V::Chosen, V::FoundLater}},
      {"newer: the major number counts first",
       {installation(u"39", 3, 9, kX64), installation(u"50", 5, 0, kX64), installation(u"49", 4, 9, kX64)}, u"50",
       SelectionPass::Newer, false, {V::Older, V::Chosen, V::LowerRelease}},
      {"flavour fallback, exact", {installation(u"A45", 4, 5, kX64, kFull, kAscii), installation(u"A49", 4, 9, kX64, kFull, kAscii)},
       u"A45", SelectionPass::Exact, true, {V::Chosen, V::NotExact}},
      {"flavour fallback, newer",
       {installation(u"A46", 4, 6, kX64, kFull, kAscii), installation(u"A49", 4, 9, kX86, kFull, kAscii),
        installation(u"U44", 4, 4, kX64)},
       u"A49", SelectionPass::Newer, true, {V::LowerRelease, V::Chosen, V::Older}},
      {"an ASCII project with a Unicode exact and an ASCII newer",
       {installation(u"U38", 3, 8, kX86), installation(u"A313", 3, 13, kX64, kFull, kAscii)}, u"A313",
       SelectionPass::Newer, false, {V::OtherFlavour, V::Chosen}, {3, 8, -1, -1, kAscii, kX86}},
      {"release and revision never matter",
       {installation(u"A", 4, 5, kX64, kFull, kUnicode, 9), installation(u"B", 4, 5, kX64, kFull, kUnicode, 1)}, u"B",
       SelectionPass::Exact, false, {V::FoundEarlier, V::Chosen}, {4, 5, 2, 7, kUnicode, kX64}},
      {"release and revision never matter, other order",
       {installation(u"A", 4, 5, kX64, kFull, kUnicode, 1), installation(u"B", 4, 5, kX64, kFull, kUnicode, 9)}, u"B",
       SelectionPass::Exact, false, {V::FoundEarlier, V::Chosen}, {4, 5, 2, 7, kUnicode, kX64}},
  };
  return table;
}

// Runs each row through both entry points. The checks are EXPECT, so one failing row does not hide
// the others, and the trace names the row.
TEST(StartSelection, Rules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    StartSelection s = explainSelection(c.project, c.candidates);
    EXPECT_EQ(platform::toUtf8(s.path), platform::toUtf8(c.chosen));
    // selectInstallation must return the same path as explainSelection, so the explanation cannot
    // drift away from the actual choice.
    EXPECT_EQ(selectInstallation(c.project, c.candidates), s.path);
    EXPECT_EQ(s.pass, c.pass);
    EXPECT_EQ(s.flavourFallback, c.fallback);
    EXPECT_EQ(s.verdicts, c.verdicts);
    EXPECT_EQ(s.chosen.has_value(), c.pass != SelectionPass::None);
    if (s.chosen) {
      // The index and the path must describe the same candidate.
      EXPECT_EQ(c.candidates[*s.chosen].path, s.path);
    }
  }
}

// The rules restated as plain statements about the result, applied to many random lists, must pick the same
// record as the pass-by-pass procedure.
std::optional<std::size_t> choiceByTheRules(const ProjectVersion& p, const std::vector<InstallationRecord>& list) {
  // Folds major and minor into one number that orders by major first, as long as minor stays below
  // 1000: 5.0 gives 5000 and beats 4.9 with 4009. Release and revision are left out because they
  // must not influence the choice.
  auto key = [](const auto& r) { return r.major * 1000 + r.minor; };
  auto atLeast = [&](const InstallationRecord& r) { return key(r) >= key(p); };
  bool ownFlavourFits = false, anyFits = false;
  for (const InstallationRecord& r : list) {
    anyFits |= atLeast(r);
    // Tracked apart from anyFits, because one new enough record of the project's own flavour is
    // enough to rule out the other flavour.
    ownFlavourFits |= atLeast(r) && r.isUnicode == p.isUnicode;
  }
  if (!anyFits) return std::nullopt;
  // The flavour is settled before exactness is looked at. For an ASCII 3.8 project, an ASCII 3.13
  // (3013 against 3008) keeps the flavour ASCII, so a Unicode 3.8 drops out although it matches
  // exactly.
  bool flavour = ownFlavourFits ? p.isUnicode : !p.isUnicode;
  // Holds indexes in list order, which later gives "first" and "last" their meaning. It cannot be
  // empty here: some record fits, and the flavour was chosen so that at least one fitting record
  // has it.
  std::vector<std::size_t> fitting;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (atLeast(list[i]) && list[i].isUnicode == flavour) fitting.push_back(i);
  std::vector<std::size_t> exact;
  for (std::size_t i : fitting)
    if (key(list[i]) == key(p)) exact.push_back(i);
  // Exact matches shut out newer records before viewers are considered. With a 4.5 viewer and a
  // 4.7 full installation, the pool for a 4.5 project is just the viewer.
  const std::vector<std::size_t>& pool = exact.empty() ? fitting : exact;
  std::vector<std::size_t> group;
  for (std::size_t i : pool)
    if (!list[i].isViewer) group.push_back(i);
  // Viewers come back when the pool has no full installation, so group is never empty from here
  // on.
  if (group.empty()) group = pool;
  int top = 0;
  // In an exact pool all keys equal the project's, so this step removes nothing there; among newer
  // records it leaves those of the highest release.
  for (std::size_t i : group) top = std::max(top, key(list[i]));
  // One walk notes the first and last index on each platform, since the two return rules below
  // need different ends of the list.
  std::optional<std::size_t> firstMatching, lastMatching, firstOther, lastOther;
  for (std::size_t i : group) {
    if (key(list[i]) != top) continue;
    if (list[i].isX64 == p.isX64) {
      if (!firstMatching) firstMatching = i;
      lastMatching = i;
    } else {
      if (!firstOther) firstOther = i;
      lastOther = i;
    }
  }
  // Exact: the last record on the project's platform, or else the first on the other. With x64,
  // x86, x64 at 4.5 and an x64 project, lastMatching is 2 and the third record wins.
  if (!exact.empty()) return lastMatching ? lastMatching : firstOther;
  // Newer: the preference is reversed, with the last record of the other platform first, or else
  // the first matching one. With x64 4.6, x86 4.8, x64 4.8 and an x64 project, top is 4008,
  // lastOther is 1 and the x86 record wins.
  return lastOther ? lastOther : firstMatching;
}

TEST(StartSelection, AgreesWithTheRulesOnRandomLists) {
  // The fixed seed makes a failing round, whose number is printed, come up again when the same
  // build is rerun.
  std::mt19937 random(20261222);
  for (int round = 0; round < 20000; ++round) {
    // The project needs 4.4 to 4.7, in the middle of the candidates' minors of 2 to 9, so older,
    // exact and newer records all turn up.
    ProjectVersion p{4, static_cast<int>(random() % 4) + 4, -1, -1, random() % 2 == 0, random() % 2 == 0};
    std::vector<InstallationRecord> list;
    // Zero to six candidates: the empty list is covered, and short lists over few values produce
    // many ties.
    int n = static_cast<int>(random() % 7);
    for (int i = 0; i < n; ++i) {
      // About one record in six draws its major from 3 to 5 and the rest have 4; about one in
      // three is a viewer.
      list.push_back(installation(u"", random() % 6 == 0 ? 3 + static_cast<int>(random() % 3) : 4,
                                  static_cast<int>(random() % 8) + 2, random() % 2 == 0, random() % 3 == 0,
                                  random() % 2 == 0));
      // The position serves as the path, which gives each record of the list a different one.
      list.back().path = platform::fromUtf8(std::to_string(i));
    }
    StartSelection s = explainSelection(p, list);
    std::optional<std::size_t> expected = choiceByTheRules(p, list);
    ASSERT_EQ(s.chosen, expected) << "round " << round;
    ASSERT_EQ(s.verdicts.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Every candidate is accounted for, and the verdict is true of it.
      ASSERT_NE(s.verdicts[i], V::NothingChosen) << "round " << round;
      // Comparing an empty optional with an index yields false, so when nothing was chosen no
      // verdict may be Chosen.
      ASSERT_EQ(s.verdicts[i] == V::Chosen, s.chosen == i) << "round " << round;
      // The checks below compare with the chosen record, so they need one.
      if (!s.chosen) continue;
      const InstallationRecord& x = list[i];
      const InstallationRecord& c = list[*s.chosen];
      switch (s.verdicts[i]) {
        case V::Older: ASSERT_TRUE(x.major * 1000 + x.minor < p.major * 1000 + p.minor); break;
        // Compared with the chosen record, not the project: after a flavour fallback, the rejected
        // records are those of the project's own flavour.
        case V::OtherFlavour: ASSERT_NE(x.isUnicode, c.isUnicode); break;
        case V::NotExact: ASSERT_TRUE(x.major != p.major || x.minor != p.minor); break;
        case V::Viewer: ASSERT_TRUE(x.isViewer && !c.isViewer); break;
        case V::LowerRelease: ASSERT_TRUE(x.major * 1000 + x.minor < c.major * 1000 + c.minor); break;
        // This verdict belongs to the exact rule, where the project's platform wins;
        // MatchingPlatform below is its mirror image for the newer rule.
        case V::OtherPlatform: ASSERT_TRUE(x.isX64 != p.isX64 && c.isX64 == p.isX64); break;
        case V::MatchingPlatform: ASSERT_TRUE(x.isX64 == p.isX64 && c.isX64 != p.isX64); break;
        case V::FoundEarlier: ASSERT_LT(i, *s.chosen); break;
        case V::FoundLater: ASSERT_GT(i, *s.chosen); break;
        // Chosen ends up here; it was already checked above the switch.
        default: break;
      }
    }
  }
}

}  // namespace
}  // namespace vanto::discovery
