// A container's tree walked by path and listed whole: what every reader of containers by path does alike (the
// tool's container commands, the Python package).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/base_storage.h"

namespace vanto::storage {

// Keeps a listing finite whatever the container holds.
constexpr int kMaxTreeDepth = 64;

struct ContainerElement {
  std::vector<std::u16string> path;  // the names from the root
  bool stream = false;
  bool sized = false;  // false when the backend cannot tell a stream's size
  std::uint64_t size = 0;
};

// Every element below root in the order its storages enumerate them, each storage before its contents, down to
// kMaxTreeDepth levels. A stream's size is the one the opened stream reports: not every backend lists sizes.
std::vector<ContainerElement> listContainerTree(IBaseStorage* root);

// Whether storage lists an element of that name (as its backend enumerates it). Backends report a missing element
// in their own ways (the folder backend as a plain failure): a caller asks this to tell "not there" from "refused".
bool holdsElement(IBaseStorage* storage, const std::u16string& name);

// Opens the storages parts[0] to parts[count - 1], each inside the one before, with mode; with create a missing
// one is created (with the same mode). Returns the innermost (root itself when count is 0), or null when one
// cannot be had: chain.size() then tells which part failed. chain holds every storage opened, to be released from
// the back (releaseStorageChain), before root.
IBaseStorage* openStorageChain(IBaseStorage* root, const std::vector<std::u16string>& parts, std::size_t count,
                               std::uint32_t mode, bool create, std::vector<std::unique_ptr<IBaseStorage>>& chain);
void releaseStorageChain(std::vector<std::unique_ptr<IBaseStorage>>& chain);

}  // namespace vanto::storage
