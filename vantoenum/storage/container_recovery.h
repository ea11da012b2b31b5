// Recovery of a damaged container into a new one.
//
// A portable container is a database file: its records are recovered first (filedb/recovery.h), then the tree is
// rebuilt from the directory and header records and the stream blocks that survived. Every element whose header
// survived and that a surviving directory names comes back under its name; a stream (or directory) with a missing
// block comes back cut at the first missing block; an element whose parent was lost goes under a storage named
// "Recovered" at the root, named as a surviving directory names it or else "element N" (its identifier).
//
// A compound file is read by the project's own reader (never by the system's structured storage, which can loop
// on damaged files): header, allocation tables and directory must open; then every stream whose sector chain is
// whole is copied and every other stream is listed as lost.
//
// The new container is written beside its final name (OUT.partial) and renamed into place when complete; OUT
// must not exist, and the damaged file is only ever opened for reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filedb/recovery.h"
#include "storage/container_conversion.h"

namespace vanto::storage {

struct CutElement {
  std::u16string path;  // from the root, names joined by "/"
  std::uint64_t size = 0;  // as its header gives it
  std::uint64_t kept = 0;  // bytes before the first missing block
};

struct ContainerRecoveryReport {
  bool compoundFile = false;
  bool written = false;
  std::u16string problem;             // why nothing was written
  filedb::RecoverySummary database;   // a portable container's records
  std::uint64_t storages = 0;         // written, the root not counted
  std::uint64_t streams = 0;
  std::uint64_t streamBytes = 0;
  std::uint64_t underRecovered = 0;   // elements put under "Recovered" because their parent was lost
  std::vector<CutElement> cut;        // streams and directories cut at their first missing block
  std::vector<std::u16string> lost;   // compound file: streams whose chain is broken
  std::uint64_t renamed = 0;          // elements given another name (unnamed, or a name the form cannot hold)

  // Nothing was cut, lost, dropped or put elsewhere.
  bool complete() const {
    return written && cut.empty() && lost.empty() && underRecovered == 0 &&
           (compoundFile || database.complete());
  }
};

// The form of the new container when none is asked for: the portable container's own variant, a folder tree for a
// compound file.
bool recoverContainer(const std::u16string& damaged, const std::u16string& out, const ContainerForm* form,
                      ContainerRecoveryReport* report);

}  // namespace vanto::storage
