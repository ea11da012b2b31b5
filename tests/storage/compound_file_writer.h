// A small writer of Compound File Binary files for tests: builds a whole file in memory from a tree, so tests
// can make files of both versions, with streams on both sides of the mini-stream cutoff, and damage them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vanto::storage::testing {

struct Node {
  std::u16string name;
  bool storage = false;
  std::vector<unsigned char> data;  // streams
  std::vector<Node> children;       // storages
  std::uint64_t created = 0, modified = 0;
};

inline Node streamNode(const std::u16string& name, std::vector<unsigned char> data) {
  Node n;
  n.name = name;
  n.data = std::move(data);
  return n;
}

inline Node storageNode(const std::u16string& name, std::vector<Node> children) {
  Node n;
  n.name = name;
  n.storage = true;
  n.children = std::move(children);
  return n;
}

// Where the writer put things, for tests that damage a file on purpose.
struct Layout {
  std::uint32_t sectorSize = 512;
  std::uint32_t fatStart = 0, fatCount = 0;
  std::uint32_t directoryStart = 0, directoryCount = 0;
  std::vector<std::uint32_t> streamStart;  // per directory entry: first sector (regular or mini)
};

std::vector<unsigned char> writeCompoundFile(const Node& root, int version, Layout* layout = nullptr);

// Byte offset of directory entry i in a file written with that layout.
std::uint64_t directoryEntryOffset(const Layout& layout, std::uint32_t i);
std::uint64_t sectorOffset(const Layout& layout, std::uint32_t sector);

// The format's order of names: shorter first, then by upper-cased units.
bool nameLess(const std::u16string& a, const std::u16string& b);

}  // namespace vanto::storage::testing
