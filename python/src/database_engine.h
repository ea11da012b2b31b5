// One database file of either variant behind one interface: the operations the mapping needs, each a call of the
// engine (IFileDB<T>) with key objects that are reused from call to call, so that a fetch allocates nothing once
// the buffers are large enough.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vanto::python {

class DatabaseEngine {
 public:
  virtual ~DatabaseEngine() = default;
  virtual bool open(const std::u16string& path, std::uint32_t mode, bool useLog) = 0;
  // On success value() holds the value until the next call.
  virtual bool fetch(std::string_view key) = 0;
  virtual bool contains(std::string_view key) = 0;
  virtual bool store(std::string_view key, std::string_view value) = 0;
  virtual bool remove(std::string_view key) = 0;
  // The walk: first or next record; walkKey() (and with values walkValue()) hold it until the next call.
  virtual bool first(bool withValue) = 0;
  virtual bool next(bool withValue) = 0;
  virtual bool commit() = 0;
  virtual bool rollback() = 0;
  virtual bool reorganize() = 0;
  virtual bool close(bool commit) = 0;
  virtual std::string_view value() const = 0;
  virtual std::string_view walkKey() const = 0;
  virtual std::string_view walkValue() const = 0;
  virtual std::uint32_t errorCode() const = 0;
  // The engine's text of its current error ("DB file" wording, as vantodb reports it).
  virtual std::string errorText() const = 0;
  virtual std::uint32_t blockSize() const = 0;
  virtual bool readOnly() const = 0;
};

// An engine object of the variant (32 or 64 offset bits) that creates files of blockSize.
std::unique_ptr<DatabaseEngine> makeDatabaseEngine(int offsetBits, std::uint32_t blockSize);

}  // namespace vanto::python
