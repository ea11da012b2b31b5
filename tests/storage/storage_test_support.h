// Helpers shared by the storage tests: scratch folders, files, and a whole-tree snapshot through the
// IBaseStorage slots, so every backend can be compared with the same expectations.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compound_file_writer.h"
#include "storage/base_storage.h"

namespace vanto::storage::testing {

// A fresh empty folder below the system's temporary folder, removed with everything in it when destroyed.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::u16string& path() const { return path_; }
  std::u16string join(const std::u16string& name) const;

 private:
  std::u16string path_;
};

void removeTree(const std::u16string& path);
bool writeFileBytes(const std::u16string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readFileBytes(const std::u16string& path);
std::vector<unsigned char> bytesOf(const std::string& text);
// A root whose streams "ab", "AB" and "aB" differ only in case (each holds its own name), beside "x" and a
// storage "Y" holding "q" and "Q", as libgsf writes such names.
Node caseTwinsTree();
// Sets a file's last-write time, in seconds since 1970 UTC.
bool setLastWriteTime(const std::u16string& path, std::int64_t seconds);

// One element as seen through the interfaces.
struct Seen {
  bool isStream = false;
  std::uint64_t listedSize = 0;
  std::uint64_t size = 0;
  std::int64_t time = 0;
  std::vector<unsigned char> data;
  std::map<std::u16string, Seen> children;
  std::vector<std::u16string> order;  // names in the order Next delivered them
};

// Walks storage through EnumElements / OpenStream / OpenStorage with mode 0x10 and reads every stream whole.
// Fails the current test (and returns what it has) on an interface failure.
Seen snapshot(IBaseStorage* storage);

// A random tree: nested storages, many entries, streams on both sides of 4096 bytes, empty streams.
Node randomTree(std::mt19937& rng, int depth, int maxChildren);

// Compares a snapshot with the tree it came from (names, kinds, sizes, bytes, and the format's order).
void expectMatches(const Node& expected, const Seen& seen, const std::string& where);

std::string narrow(const std::u16string& s);

}  // namespace vanto::storage::testing
