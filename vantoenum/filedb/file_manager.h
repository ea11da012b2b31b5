// The free-space manager: the main free-region list, which lies right after the file header, with the spilling
// and refilling that keep it within the first block.
#pragma once

#include <cstdint>

#include "filedb/block_list.h"

namespace vanto::filedb {

template <class T>
class FileDB;

template <class T>
class FileManager : public BlockList<T> {
 public:
  using Layout = DiskLayout<T>;

  FileManager(FileDB<T>& owner, std::uint32_t places) : BlockList<T>(places, Layout::kHeaderSize), owner_(owner) {}

  // Hands out size bytes and returns their address, 0 on failure. With wholeGrowth, size is in-out: after the
  // file grew, the caller gets (and size tells) the whole growth.
  T allocate(std::uint32_t& size, bool wholeGrowth);
  bool deallocate(std::uint32_t size, T address);
  // Writes the list when it is dirty.
  bool writeBack();

 private:
  bool spill();
  void refill();

  FileDB<T>& owner_;
};

extern template class FileManager<std::uint32_t>;
extern template class FileManager<std::uint64_t>;

}  // namespace vanto::filedb
