/*
 * Builds the texts and JSON that describe a project's release and the choice of an installation
 * for it, returning strings and printing nothing itself. Property maps pass through jsonMembers,
 * which turns values into JSON text, and then through jsonObject, which joins them. The
 * explanations combine a finished StartSelection with the candidate list it was made from; the two
 * are matched by index, so both must have the same order. The selection is only reported here,
 * never recomputed.
 */
#include "reports.h"

#include <utility>

#include "discovery/project_properties.h"
#include "discovery/property_encoding.h"
#include "console_output.h"

namespace vanto::tool {

using discovery::CandidateVerdict;
using discovery::decimal;
using discovery::flavorName;
using discovery::InstallationRecord;
using discovery::platformName;
using discovery::ProjectVersion;
using discovery::SelectionPass;
using discovery::StartSelection;

namespace {

// These two lists fix both which properties appear in the JSON and their order.
const std::vector<const char16_t*> kInstallationNames = {u"Major",    u"Minor",    u"Release",
                                                         u"Revision", u"Flavor",   u"Platform",
                                                         u"IsViewer", u"IsInstallFree", u"Path"};
const std::vector<const char16_t*> kProjectNames = {u"Major",  u"Minor",   u"Release",
                                                    u"Revision", u"Flavor", u"Platform"};

// An object of members whose values are JSON text already, on one line.
std::u16string jsonObject(const std::vector<std::pair<std::u16string, std::u16string>>& members) {
  // Only the names are quoted here; values go in as they are, which lets null, true, arrays and
  // nested objects serve as members. A plain text must therefore pass through jsonString first, or
  // the result is not valid JSON.
  std::u16string out = u"{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += u", ";
    out += jsonString(members[i].first) + u": " + members[i].second;
  }
  return out + u"}";
}

// The members of a property map as JSON strings, in the order of the names; names the map lacks are left out.
std::vector<std::pair<std::u16string, std::u16string>> jsonMembers(const discovery::PropertyMap& map,
                                                                   const std::vector<const char16_t*>& names) {
  std::vector<std::pair<std::u16string, std::u16string>> members;
  for (const char16_t* name : names) {
    // Uses find, not at, so a property that the map does not state is skipped and does not raise
    // an exception.
    auto it = map.find(name);
    if (it != map.end()) members.emplace_back(name, jsonString(it->second));
  }
  return members;
}

std::u16string releaseOf(const InstallationRecord& r) { return releaseText(r.major, r.minor, r.release, r.revision); }
std::u16string majorMinor(int major, int minor) { return decimal(major) + u"." + decimal(minor); }
// The two traits are independent: an installation-free viewer reads "viewer, installation-free", a
// registered full one just "full".
std::u16string editionOf(const InstallationRecord& r) {
  return std::u16string(r.isViewer ? u"viewer" : u"full") + (r.isInstallFree ? u", installation-free" : u"");
}

std::u16string passText(const StartSelection& s) {
  const ProjectVersion& p = s.criteria;
  // The flavour that the deciding pass searched, which after a fallback differs from the project's
  // own p.isUnicode; the sentences below need both.
  std::u16string flavour = flavorName(s.flavourLookedFor());
  std::u16string text;
  // Comes before the pass and does not depend on it, so the fallback is also mentioned when
  // nothing was found in the end.
  if (s.flavourFallback)
    text += u"No " + std::u16string(flavorName(p.isUnicode)) + u" installation is " + majorMinor(p.major, p.minor) +
            u" or newer, so the flavour fallback looked for " + flavour + u".\n";
  switch (s.pass) {
    case SelectionPass::Exact:
      text += u"Decided by the exact pass: an installation of " + majorMinor(p.major, p.minor) + u", " + flavour +
              u" (full installations before viewers, the project's platform first).\n";
      break;
    case SelectionPass::Newer:
      text += u"Decided by the newer pass: the newest " + flavour + u" installation above " +
              majorMinor(p.major, p.minor) + u" (full installations before viewers).\n";
      break;
    case SelectionPass::None:
      text += u"No installation is " + majorMinor(p.major, p.minor) + u" or newer: nothing fits.\n";
      break;
  }
  return text;
}

}  // namespace

std::u16string releaseText(int major, int minor, int release, int revision) {
  std::u16string text = majorMinor(major, minor);
  // Zero counts as stated and only a negative number is left out: 4, 5, -1, -1 gives 4.5, while 4,
  // 5, 0, 2 gives 4.5.0.2.
  if (release >= 0) text += u"." + decimal(release);
  if (revision >= 0) text += u"." + decimal(revision);
  return text;
}

std::u16string projectLine(const std::u16string& file, const ProjectVersion& v) {
  return file + u": " + releaseText(v.major, v.minor, v.release, v.revision) + u" " + flavorName(v.isUnicode) + u" " +
         platformName(v.isX64) + u"\n";
}

std::u16string projectJson(const std::u16string& file, const ProjectVersion& v, const discovery::DetectionTrace* trace) {
  auto members = jsonMembers(discovery::projectProperties(v), kProjectNames);
  // Inserted at the front so that File leads the object, ahead of the properties that jsonMembers
  // has already put in order.
  members.insert(members.begin(), {u"File", jsonString(file)});
  // A null trace is the normal case without an explanation, and the three members are then absent,
  // not empty.
  if (trace) {
    std::u16string defaults = u"[";
    for (std::size_t i = 0; i < trace->defaults.size(); ++i)
      defaults += (i ? u", " : u"") + jsonString(trace->defaults[i]);
    members.emplace_back(u"Reader", jsonString(trace->reader));
    members.emplace_back(u"Source", jsonString(trace->source));
    // Added without jsonString because it is already a JSON array; quoting it would turn the array
    // into a string.
    members.emplace_back(u"Defaults", defaults + u"]");
  }
  return jsonObject(members) + u"\n";
}

std::u16string detectionExplanation(const discovery::DetectionTrace& trace) {
  std::u16string text = u"Recognised by the " + trace.reader + u".\nThe release comes from " + trace.source + u".\n";
  // The heading appears only when entries follow; without any the loop below adds nothing either.
  if (!trace.defaults.empty()) text += u"Defaults and fallbacks:\n";
  for (const std::u16string& d : trace.defaults) text += u"  - " + d + u".\n";
  return text;
}

const char16_t* verdictName(CandidateVerdict verdict) {
  // There is no default, so a compiler that checks enum switches can point out a new verdict that
  // has no name yet. The return after the switch covers a value outside the list.
  switch (verdict) {
    case CandidateVerdict::Chosen: return u"chosen";
    case CandidateVerdict::Older: return u"older";
    case CandidateVerdict::OtherFlavour: return u"other-flavour";
    case CandidateVerdict::NotExact: return u"not-exact";
    case CandidateVerdict::Viewer: return u"viewer";
    case CandidateVerdict::LowerRelease: return u"lower-release";
    case CandidateVerdict::OtherPlatform: return u"other-platform";
    case CandidateVerdict::MatchingPlatform: return u"matching-platform";
    case CandidateVerdict::FoundEarlier: return u"found-earlier";
    case CandidateVerdict::FoundLater: return u"found-later";
    case CandidateVerdict::NothingChosen: return u"nothing-chosen";
  }
  return u"";
}

// The index addresses both the verdicts and the candidates, so it must be in range for each, and
// the selection must have been made from this same list. The releases named are major and minor
// only, as the other parts play no role in the choice.
std::u16string verdictReason(const StartSelection& s, const std::vector<InstallationRecord>& candidates,
                             std::size_t index) {
  const ProjectVersion& p = s.criteria;
  const InstallationRecord& x = candidates[index];
  std::u16string projectRelease = majorMinor(p.major, p.minor);
  // Worked out before the verdict is known, so it has to allow for a selection that chose nothing;
  // the text then stays empty.
  std::u16string chosenRelease = s.chosen ? majorMinor(candidates[*s.chosen].major, candidates[*s.chosen].minor) : u"";
  switch (s.verdicts[index]) {
    case CandidateVerdict::Chosen:
      return u"chosen";
    case CandidateVerdict::Older:
      return u"older than " + projectRelease + u": never chosen";
    case CandidateVerdict::OtherFlavour:
      return std::u16string(flavorName(x.isUnicode)) + u": the deciding pass looked for " +
             flavorName(s.flavourLookedFor());
    case CandidateVerdict::NotExact:
      return u"newer than " + projectRelease + u", but an installation of exactly " + projectRelease +
             u" is there and comes first";
    case CandidateVerdict::Viewer:
      return u"a viewer: a full installation comes first";
    case CandidateVerdict::LowerRelease:
      return majorMinor(x.major, x.minor) + u" is below the chosen " + chosenRelease;
    case CandidateVerdict::OtherPlatform:
      return std::u16string(platformName(x.isX64)) + u": one of the project's platform " + platformName(p.isX64) +
             u" comes first";
    case CandidateVerdict::MatchingPlatform:
      // For example, an x64 project needs 4.5, and only an x64 and an x86 installation of 4.7 fit:
      // the x86 one is taken, and the x64 one gets this reason.
      return u"as new as the chosen one, which is of the other platform: among equal newer releases the "
             u"other platform's records stand last, and the last is taken";
    // This verdict and the next are both ties between equals; they differ in whether the later or
    // the earlier find won, so the wording must not be swapped.
    case CandidateVerdict::FoundEarlier:
      return u"as good as the chosen one, which was found later and is taken";
    case CandidateVerdict::FoundLater:
      return u"as good as the chosen one, which was found earlier and is taken";
    case CandidateVerdict::NothingChosen:
      return u"not taken by any pass";
  }
  return u"";
}

std::u16string selectionExplanation(const std::u16string& file, const StartSelection& s,
                                    const std::vector<InstallationRecord>& candidates) {
  const ProjectVersion& p = s.criteria;
  std::u16string out = (file.empty() ? u"A project" : u"Project " + file) + u" needs " + releaseText(p.major, p.minor, p.release, p.revision) + u", " +
                       flavorName(p.isUnicode) + u", " + platformName(p.isX64) +
                       u" (release and revision play no part in the choice).\n";
  // Returns before passText, so with nothing installed the reader gets one plain sentence and no
  // empty candidate heading.
  if (candidates.empty()) return out + u"No installations were found: nothing fits.\n";
  out += passText(s);
  out += u"Candidates, in discovery order:\n";
  for (size_t i = 0; i < candidates.size(); ++i) {
    const InstallationRecord& r = candidates[i];
    // The numbers start at 0 and are the positions in candidates, the same ones that the
    // selection's chosen index refers to.
    out += u"  " + decimal(static_cast<int>(i)) + u". " + releaseOf(r) + u" " + flavorName(r.isUnicode) + u" " +
           platformName(r.isX64) + u", " + editionOf(r) + u": " + r.path + u"\n";
    out += u"     " + verdictReason(s, candidates, i) + u"\n";
  }
  return out;
}

std::u16string startJson(const std::u16string& file, const StartSelection& s,
                         const std::vector<InstallationRecord>& candidates, bool explain) {
  // File becomes the bare word null when there is no project file, not a quoted string, which
  // jsonObject allows. Path is always written, whatever the selection found.
  std::vector<std::pair<std::u16string, std::u16string>> members = {
      {u"File", file.empty() ? u"null" : jsonString(file)},
      {u"Project", jsonObject(jsonMembers(discovery::projectProperties(s.criteria), kProjectNames))},
      {u"Path", jsonString(s.path)},
  };
  if (explain) {
    const char16_t* pass = s.pass == SelectionPass::Exact ? u"exact" : s.pass == SelectionPass::Newer ? u"newer" : u"none";
    members.emplace_back(u"Pass", jsonString(pass));
    // Bare words again, so that readers of the JSON get a boolean and not a string.
    members.emplace_back(u"FlavourFallback", s.flavourFallback ? u"true" : u"false");
    std::u16string list = u"[";
    for (size_t i = 0; i < candidates.size(); ++i) {
      // The verdict and its reason are appended after the nine properties, giving each candidate
      // one flat object. The short verdict name is for programs, the sentence for people.
      auto candidate = jsonMembers(discovery::installationProperties(candidates[i]), kInstallationNames);
      candidate.emplace_back(u"Verdict", jsonString(verdictName(s.verdicts[i])));
      candidate.emplace_back(u"Reason", jsonString(verdictReason(s, candidates, i)));
      // The line break stands before each candidate, with a comma ahead of it from the second on,
      // so no comma is left over at the end.
      list += (i > 0 ? u",\n    " : u"\n    ") + jsonObject(candidate);
    }
    // An empty list closes on the same line as a plain pair of brackets; otherwise the bracket
    // goes on a line of its own below the candidates.
    list += candidates.empty() ? u"]" : u"\n  ]";
    members.emplace_back(u"Candidates", list);
  }
  return jsonObject(members) + u"\n";
}

}  // namespace vanto::tool
