/*
 * Turns an engine error code into English text, in one of two wordings, by scanning a constant
 * table; it keeps no state, so calls need no order.
 */
#include "filedb/file_db_errors.h"

namespace vanto::filedb {
namespace {

struct ErrorWording {
  std::uint32_t code;
  // Both wordings are written out because one can't be derived from the other: KeyNotFound reads
  // "Information not found in file" here but "Key not found in DB file" in the other.
  const char* fileText;
  const char* dbFileText;
};

// Row order matters only if a code appears twice, since the scan stops at the first match. Both
// texts of a row must be set, as they are returned without a null check.
constexpr ErrorWording kWordings[] = {
    {NoError, "No error", "No error"},
    {UnknownOpenMode, "Unknown open mode", "Unknown open mode"},
    {NoSuchFile, "No such file", "No such DB file"},
    {NotInitialized, "File not initialized", "DB file not initialized"},
    {AlreadyOpen, "File already open", "DB file already open"},
    {NotOpen, "File not open", "DB file not open"},
    {OpenFailed, "Error opening file", "Error opening DB file"},
    {CloseFailed, "Error closing file", "Error closing DB file"},
    {SyncFailed, "File sync error", "DB file sync error"},
    {ReadFailed, "Error reading from file", "Error reading from DB file"},
    {WriteFailed, "Error writing to file", "Error writing to DB file"},
    {FileReadOnly, "File is read only", "DB file is read only"},
    {AllocateFailed, "Error allocating file space in file", "Error allocating file space in DB file"},
    {FreeFailed, "Error freeing file space in file", "Error freeing file space in DB file"},
    {OutOfMemory, "Memory allocation error", "Memory allocation error"},
    {ReorganizeFailed, "Error reorganizing file", "Error reorganizing DB file"},
    {NoLogFile, "Discarding changes failed: no log file", "Discarding changes failed: no log file"},
    {UnknownOption, "Unknown file option", "Unknown DB file option"},
    {InvalidKey, "Invalid key for file", "Invalid key for DB file"},
    {NextNotInitialized, "Retrieving next key failed: not initialized", "Retrieving next key failed: not initialized"},
    {NoNextElement, "No next element to retrieve in file", "No next element to retrieve in DB file"},
    {KeyNotFound, "Information not found in file", "Key not found in DB file"},
    {CacheError, "Internal cache error in file", "Internal cache error in DB file"},
    {BucketError, "Internal bucket error in file", "Internal bucket error in DB file"},
    {StructuralError, "Structural error in file", "Structural error in DB file"},
};

}  // namespace

// The result points to a string literal, so it stays valid for the whole run and must not be freed
// or modified. For example, NoSuchFile gives "No such file" with fileWording true and "No such DB
// file" with false.
const char* errorTextOf(std::uint32_t code, bool fileWording) {
  for (const ErrorWording& w : kWordings)
    if (w.code == code) return fileWording ? w.fileText : w.dbFileText;
  // A code without a row ends here, so the result is never null.
  return "Unknown error";
}

}  // namespace vanto::filedb
