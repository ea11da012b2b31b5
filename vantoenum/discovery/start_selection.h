// Choosing the installation that should open a project, with the reasoning behind the choice.
//
// The reasoning is a by-product of the one selection that getVantoToStart runs, so an explanation built from it
// always describes the choice that was really made.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "discovery/records.h"

namespace vanto::discovery {

enum class SelectionPass {
  None,   // nothing was chosen
  Exact,  // an installation of the project's major.minor and flavour
  Newer,  // the newest installation newer than the project, of the flavour looked for
};

// Why a candidate was chosen or passed over. Candidates that lost are judged against the chosen one, in the pass
// that decided.
enum class CandidateVerdict {
  Chosen,
  Older,            // older than the project: never chosen
  OtherFlavour,     // not of the flavour that the deciding pass looked for
  NotExact,         // newer than the project, but an installation of its exact release was there
  Viewer,           // a viewer edition, and a full installation was there
  LowerRelease,     // newer than the project, but the chosen one is newer still
  OtherPlatform,    // of the other platform, while the chosen one matches the project's platform
  MatchingPlatform, // of the project's platform and as new as the chosen one, which is of the other platform: in
                    // the newer pass the ordering puts such records last, and the last one is taken
  FoundEarlier,     // equal in every respect that counts; the chosen one was found later
  FoundLater,       // equal in every respect that counts; the chosen one was found earlier
  NothingChosen,    // at least as new as the project, yet no pass took it (cannot happen; kept so that every
                    // candidate has a verdict)
};

struct StartSelection {
  ProjectVersion criteria;        // the project's release, as asked
  bool flavourFallback = false;   // no installation of the project's flavour was at least as new: the other
                                  // flavour was looked for
  SelectionPass pass = SelectionPass::None;
  std::optional<std::size_t> chosen;        // index into the candidates
  std::vector<CandidateVerdict> verdicts;   // one per candidate, in discovery order
  std::u16string path;                      // the chosen record's path, or empty

  // The flavour that the deciding pass looked for.
  bool flavourLookedFor() const { return criteria.isUnicode != flavourFallback; }
};

// Runs the selection and records how it went.
StartSelection explainSelection(const ProjectVersion& criteria, const std::vector<InstallationRecord>& candidates);

// The chosen record's path, or the empty string when no installation fits.
std::u16string selectInstallation(const ProjectVersion& criteria, const std::vector<InstallationRecord>& candidates);

}  // namespace vanto::discovery
