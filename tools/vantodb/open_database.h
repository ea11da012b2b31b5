// Opening a database file of whichever variant it is, as the commands need it.
#pragma once

#include <cstdint>
#include <string>

#include "command_line.h"
#include "filedb/file_db.h"

namespace vanto::tool {

// The block size of files that the tool creates unless --block-size says otherwise.
constexpr std::uint32_t kDefaultBlockSize = 4096;

// Runs body with a value of the file's offset type (std::uint32_t or std::uint64_t); complains and gives
// kExitFailure when the file is no database file.
template <class F>
int withVariant(const std::u16string& file, F&& body) {
  const std::uint32_t bits = variantOrComplain(file);
  if (bits == 0) return kExitFailure;
  return bits == 32 ? body(std::uint32_t{}) : body(std::uint64_t{});
}

// Opens the file without a log, complaining with the engine's error when that fails.
template <class T>
bool openDatabase(filedb::FileDB<T>& db, const std::u16string& file, std::uint32_t mode) {
  if (db.open(file, mode, false)) return true;
  complainEngine(db, file, u"open");
  return false;
}

// Makes the changes durable and closes; false, with the engine's complaint, when the sync failed.
template <class T>
bool commitAndClose(filedb::FileDB<T>& db, const std::u16string& file) {
  // close does not report a failed flush: the commit before it does.
  const bool committed = db.commit();
  if (!committed) complainEngine(db, file, u"commit");
  const bool closed = db.close(true);
  if (!closed && committed) complainEngine(db, file, u"close");
  return committed && closed;
}

}  // namespace vanto::tool
