// Reorganisation copies ("~db….TMP" in the system's temporary folder) that a process killed during a
// reorganisation left behind, found and removed by later reorganisations.
#pragma once

#include <string>

namespace vanto::filedb {

// Removes every file of folder whose name has the form of a reorganisation copy, that no engine object holds open
// (a copy being written is held with the deny-write sharing mode, which this takes as well), that was last written
// more than 10 minutes ago (a finished copy is closed for a moment before it is renamed into place), and whose
// first bytes are the magic number of either variant in either byte order: files that are certainly the engine's
// own and no longer in use. Returns how many were removed.
unsigned removeAbandonedCopies(const std::u16string& folder);

}  // namespace vanto::filedb
