// The Compound File Binary reader on arbitrary bytes: the whole-file check, then open, walk the whole tree and
// read every stream. What the check passes must read completely: that is what lets the system's structured
// storage have the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/compound_file_check.h"
#include "storage/compound_file_reader.h"

using vanto::storage::cfb::CompoundFile;
using vanto::storage::cfb::MemorySource;
using vanto::storage::cfb::StreamChain;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool checked =
      vanto::storage::cfb::openCheckedCompoundFile(std::make_unique<MemorySource>(data, size)) >= 0;
  std::shared_ptr<CompoundFile> file;
  if (CompoundFile::open(std::make_unique<MemorySource>(data, size), &file) < 0) {
    if (checked) __builtin_trap();
    return 0;
  }
  std::vector<std::uint32_t> todo{CompoundFile::kRoot};
  std::vector<unsigned char> buffer(4096);
  std::size_t visited = 0;
  while (!todo.empty()) {
    std::uint32_t storage = todo.back();
    todo.pop_back();
    for (std::uint32_t child : file->children(storage)) {
      // The tree was checked at open: every entry is reached once at most.
      if (++visited > file->entryCount()) __builtin_trap();
      // A look-up by name finds the first child of that name in tree order, as a scan would.
      std::uint32_t found = 0;
      if (!file->findChild(storage, file->entry(child).name, &found)) __builtin_trap();
      for (std::uint32_t c : file->children(storage)) {
        if (!vanto::storage::cfb::namesEqualIgnoringCase(file->entry(c).name, file->entry(child).name)) continue;
        if (c != found) __builtin_trap();
        break;
      }
      if (file->isStorage(child)) {
        todo.push_back(child);
        continue;
      }
      StreamChain chain;
      if (file->streamChain(child, &chain) < 0) {
        if (checked) __builtin_trap();
        continue;
      }
      std::uint64_t at = 0;
      std::size_t got = 0;
      while (file->read(chain, at, buffer.data(), buffer.size(), &got) && got > 0) {
        if (got > buffer.size()) __builtin_trap();
        at += got;
      }
      if (at > chain.size) __builtin_trap();
      if (checked && at != chain.size) __builtin_trap();
    }
  }
  return 0;
}
