// The whole-file check of a compound file, made before anything else reads it.
//
// Opening a file with the reader already checks the header, the DIFAT, the FAT, the mini FAT and the directory
// tree. The check adds every chain that a reader could follow later: the mini stream and each stream reached
// from the root must run to its end mark without a cycle, within the tables, and hold at least the sectors
// its size needs. A file that passes can be walked and read completely by any reader that trusts its tables,
// which is what the system's own structured storage does (under Wine it can loop, or grow without bound, on
// a damaged file).
#pragma once

#include <memory>
#include <string>

#include "storage/compound_file_reader.h"

namespace vanto::storage::cfb {

// kOk, kFileCorrupt for a damaged file (a file cut short included), or kFail with the system's error when
// the file cannot be read. On success *file (when given) holds the opened reader.
Result openCheckedCompoundFile(const std::u16string& path, std::shared_ptr<CompoundFile>* file = nullptr);
Result openCheckedCompoundFile(std::unique_ptr<ByteSource> source, std::shared_ptr<CompoundFile>* file = nullptr);

}  // namespace vanto::storage::cfb
