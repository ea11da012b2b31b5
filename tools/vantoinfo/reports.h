// The texts of the project and start commands: a project's release, and the explanation of a start selection.
#pragma once

#include <string>
#include <vector>

#include "discovery/detection_trace.h"
#include "discovery/records.h"
#include "discovery/start_selection.h"

namespace vanto::tool {

// major.minor, then .release and .revision where they are stated (0 or more).
std::u16string releaseText(int major, int minor, int release, int revision);

// "<file>: <release> <flavour> <platform>" on one line.
std::u16string projectLine(const std::u16string& file, const discovery::ProjectVersion& version);
// A JSON object with "File" and the project properties; with a trace also "Reader", "Source" and "Defaults".
std::u16string projectJson(const std::u16string& file, const discovery::ProjectVersion& version,
                           const discovery::DetectionTrace* trace = nullptr);
// How detection decided: the reader, the line or stream of the release, and each field that fell back.
std::u16string detectionExplanation(const discovery::DetectionTrace& trace);

// Short names of the verdicts, as the JSON output gives them.
const char16_t* verdictName(discovery::CandidateVerdict verdict);
// Why a candidate was chosen or passed over, in words.
std::u16string verdictReason(const discovery::StartSelection& selection,
                             const std::vector<discovery::InstallationRecord>& candidates, std::size_t index);

// How the choice was made: the project's release, the pass that decided, and every candidate with its verdict.
// An empty file stands for a release asked for without a project file (start --version).
std::u16string selectionExplanation(const std::u16string& file, const discovery::StartSelection& selection,
                                    const std::vector<discovery::InstallationRecord>& candidates);
// A JSON object with "File" (null for an empty file), "Project" and "Path"; with explain also "Pass",
// "FlavourFallback" and "Candidates".
std::u16string startJson(const std::u16string& file, const discovery::StartSelection& selection,
                         const std::vector<discovery::InstallationRecord>& candidates, bool explain);

}  // namespace vanto::tool
