#include "discovery/start_selection.h"

#include <algorithm>
#include <deque>

namespace vanto::discovery {
namespace {

// (major, minor) of a record or of the criteria; release and revision never take part.
template <typename A, typename B>
bool olderThan(const A& a, const B& b) {
  return a.major < b.major || (a.major == b.major && a.minor < b.minor);
}
template <typename A, typename B>
bool sameRelease(const A& a, const B& b) {
  return a.major == b.major && a.minor == b.minor;
}

// The candidates one pass takes, as indexes. Records of the project's platform go to the front, others to the
// end, so matching ones stand in reverse discovery order before the others in discovery order.
struct WorkingLists {
  std::deque<std::size_t> full;
  std::deque<std::size_t> viewers;

  void place(const std::vector<InstallationRecord>& candidates, std::size_t index, const ProjectVersion& p) {
    const InstallationRecord& r = candidates[index];
    std::deque<std::size_t>& list = r.isViewer ? viewers : full;
    if (r.isX64 == p.isX64)
      list.push_front(index);
    else
      list.push_back(index);
  }
  bool empty() const { return full.empty() && viewers.empty(); }
};

struct PassResult {
  SelectionPass pass = SelectionPass::None;
  std::optional<std::size_t> chosen;
};

PassResult runPasses(const ProjectVersion& p, const std::vector<InstallationRecord>& candidates) {
  WorkingLists exact;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const InstallationRecord& r = candidates[i];
    if (sameRelease(r, p) && r.isUnicode == p.isUnicode) exact.place(candidates, i, p);
  }
  if (!exact.empty())
    return {SelectionPass::Exact, !exact.full.empty() ? exact.full.front() : exact.viewers.front()};

  WorkingLists newer;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const InstallationRecord& r = candidates[i];
    if (olderThan(p, r) && r.isUnicode == p.isUnicode) newer.place(candidates, i, p);
  }
  if (!newer.empty()) {
    auto byRelease = [&](std::size_t a, std::size_t b) { return olderThan(candidates[a], candidates[b]); };
    std::stable_sort(newer.full.begin(), newer.full.end(), byRelease);
    std::stable_sort(newer.viewers.begin(), newer.viewers.end(), byRelease);
    return {SelectionPass::Newer, !newer.full.empty() ? newer.full.back() : newer.viewers.back()};
  }
  return {};
}

CandidateVerdict judge(const StartSelection& s, const std::vector<InstallationRecord>& candidates, std::size_t i) {
  const InstallationRecord& x = candidates[i];
  const ProjectVersion& p = s.criteria;
  if (olderThan(x, p)) return CandidateVerdict::Older;
  if (!s.chosen) return CandidateVerdict::NothingChosen;
  if (i == *s.chosen) return CandidateVerdict::Chosen;
  const InstallationRecord& c = candidates[*s.chosen];
  if (x.isUnicode != s.flavourLookedFor()) return CandidateVerdict::OtherFlavour;
  if (s.pass == SelectionPass::Exact && !sameRelease(x, p)) return CandidateVerdict::NotExact;
  // Both lists hold the pass's candidates; the chosen one comes from the viewer list only when the full list is
  // empty.
  if (x.isViewer && !c.isViewer) return CandidateVerdict::Viewer;
  if (s.pass == SelectionPass::Newer && olderThan(x, c)) return CandidateVerdict::LowerRelease;
  // Same list, same release. The list order decides: the project's platform first (latest found at the front),
  // then the other platform in discovery order; the exact pass takes the first, the newer pass the last.
  if (x.isX64 != c.isX64) return c.isX64 == p.isX64 ? CandidateVerdict::OtherPlatform : CandidateVerdict::MatchingPlatform;
  return i < *s.chosen ? CandidateVerdict::FoundEarlier : CandidateVerdict::FoundLater;
}

}  // namespace

StartSelection explainSelection(const ProjectVersion& criteria, const std::vector<InstallationRecord>& candidates) {
  StartSelection s;
  s.criteria = criteria;
  bool anyNewEnough = std::any_of(candidates.begin(), candidates.end(),
                                  [&](const InstallationRecord& r) { return !olderThan(r, criteria); });
  if (anyNewEnough) {
    PassResult result = runPasses(criteria, candidates);
    if (result.pass == SelectionPass::None) {
      // A candidate at least as new exists and neither pass took it, so it has the other flavour: the second run
      // with the flavour inverted ends in one of its passes. The flavour is inverted at most once.
      ProjectVersion other = criteria;
      other.isUnicode = !criteria.isUnicode;
      result = runPasses(other, candidates);
      s.flavourFallback = true;
    }
    s.pass = result.pass;
    s.chosen = result.chosen;
    if (s.chosen) s.path = candidates[*s.chosen].path;
  }
  s.verdicts.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) s.verdicts.push_back(judge(s, candidates, i));
  return s;
}

std::u16string selectInstallation(const ProjectVersion& criteria, const std::vector<InstallationRecord>& candidates) {
  return explainSelection(criteria, candidates).path;
}

}  // namespace vanto::discovery
