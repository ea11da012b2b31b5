// The common face of every engine under measurement: create, reopen, put, get, delete, walk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vanto::bench {

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string name() const = 0;
  // Creates an empty store at path (a file; engines may add files beside it).
  virtual bool create(const std::string& path) = 0;
  // Opens an existing store at path.
  virtual bool open(const std::string& path) = 0;
  virtual void close() = 0;
  // Inserts or replaces.
  virtual bool put(const std::uint8_t* key, std::uint32_t keyLength, const std::uint8_t* value, std::uint32_t valueLength) = 0;
  // Looks up; on a hit *valueLength holds the value's length.
  virtual bool get(const std::uint8_t* key, std::uint32_t keyLength, std::uint32_t* valueLength) = 0;
  virtual bool remove(const std::uint8_t* key, std::uint32_t keyLength) = 0;
  // Visits every record; returns how many.
  virtual std::uint64_t walk() = 0;
  // Groups of changes: engines that batch their transactions start and end a batch here.
  virtual void beginBatch() {}
  virtual void endBatch() {}
  // The end of a workload's changes: where a caller of the engine would make them durable.
  virtual void endWorkload() {}
  // What the engine says about its last failure, for the messages of a failed run.
  virtual std::string lastError() const { return {}; }
  // The files that make up the store at path.
  virtual std::vector<std::string> files(const std::string& path) const { return {path}; }
};

std::unique_ptr<Engine> makeGdbm();
std::unique_ptr<Engine> makeLmdb();
std::unique_ptr<Engine> makeSqlite();
std::unique_ptr<Engine> makeKyoto();

}  // namespace vanto::bench
