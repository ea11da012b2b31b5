// The abstract database file: the only view of the engine that its callers need.
#pragma once

#include <cstdint>
#include <string>

#include "filedb/basic_key.h"
#include "filedb/file_db_errors.h"

namespace vanto::filedb {

enum OpenMode : std::uint32_t {
  CreateNew = 0,     // read/write; fails when the file exists
  CreateAlways = 1,  // read/write; created or emptied
  ReadOnly = 2,      // read only; must exist
  OpenExisting = 3,  // read/write; must exist
  OpenAlways = 4,    // read/write; created when it cannot be opened
};

enum FileOption : std::uint32_t {
  FlushAfterChange = 0,  // value non-zero: flush after every successful store and remove
  ReorganizeRatio = 1,   // value: divisor of the automatic reorganisation test (at least 2)
  TraceFile = 2,         // value non-zero: write a trace file
};

// Every operation returns false on failure and leaves a code that errorCode() reports. The order of the virtual
// operations is fixed; operations added later come after the first fifteen.
template <class T>
class IFileDB {
 public:
  virtual ~IFileDB() = default;
  virtual bool open(const std::u16string& path, std::uint32_t mode, bool useLog) = 0;
  virtual bool close(bool commit) = 0;
  virtual bool commit() = 0;
  virtual bool rollback() = 0;
  virtual bool reorganize() = 0;
  virtual bool setOption(std::uint32_t option, std::int32_t value) = 0;
  virtual bool fetch(BasicKey<T>& key) = 0;
  virtual bool store(BasicKey<T>& key, bool replace) = 0;
  virtual bool remove(BasicKey<T>& key) = 0;
  virtual bool lookup(BasicKey<T>& key) = 0;
  virtual bool firstKey(BasicKey<T>& key) = 0;
  virtual bool nextKey(BasicKey<T>& key) = 0;
  // Writes the text of the current error into text and returns the code.
  virtual std::uint32_t errorText(std::u16string& text, bool fileWording) const = 0;
  virtual std::uint32_t errorCode() const = 0;
  // Fetches count keys as fetch would, one after the other, in one call: a caller that needs the places of many
  // values (the blocks of a stream) pays for the call once. Returns how many keys from the first on were found;
  // when that is less than count, errorCode() says why the next one was not.
  virtual std::uint32_t fetchAddresses(KeyAddress<T>* keys, std::uint32_t count) = 0;
};

}  // namespace vanto::filedb
