/*
 * Walks a container from its root, either listing what it can reach by recursion or opening one
 * chain of nested storages. The root stays the caller's.
 */
#include "storage/container_tree.h"

namespace vanto::storage {
namespace {

// path is one stack shared by the whole recursion: a name is pushed before its element is copied
// out and popped after its contents, so path ends as it began. A storage that cannot be listed
// adds nothing.
void collect(IBaseStorage* storage, std::vector<std::u16string>& path, int depth, std::vector<ContainerElement>& out) {
  std::unique_ptr<IBaseEnumStorages> e;
  if (failed(storage->EnumElements(&e)) || !e) return;
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t listedSize = 0;
  while (e->Next(name, &isStream, &listedSize) == kOk) {
    path.emplace_back(name);
    ContainerElement element;
    element.path = path;
    element.stream = isStream != 0;
    if (isStream) {
      std::unique_ptr<IBaseStream> s;
      element.sized = succeeded(storage->OpenStream(name, kModeRead, &s)) && s && succeeded(s->GetSize(&element.size));
      out.push_back(std::move(element));
    } else {
      out.push_back(std::move(element));
      // A storage at the depth limit, or one that will not open, is still listed, just without its
      // contents.
      std::unique_ptr<IBaseStorage> sub;
      if (depth < kMaxTreeDepth && succeeded(storage->OpenStorage(name, kModeRead, &sub)) && sub)
        collect(sub.get(), path, depth + 1, out);
    }
    path.pop_back();
  }
}

}  // namespace

std::vector<ContainerElement> listContainerTree(IBaseStorage* root) {
  std::vector<ContainerElement> elements;
  std::vector<std::u16string> path;
  collect(root, path, 0, elements);
  return elements;
}

bool holdsElement(IBaseStorage* storage, const std::u16string& name) {
  std::unique_ptr<IBaseEnumStorages> e;
  if (!storage || failed(storage->EnumElements(&e)) || !e) return false;
  char16_t listed[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t size = 0;
  while (e->Next(listed, &isStream, &size) == kOk)
    if (name == listed) return true;
  return false;
}

IBaseStorage* openStorageChain(IBaseStorage* root, const std::vector<std::u16string>& parts, std::size_t count,
                               std::uint32_t mode, bool create, std::vector<std::unique_ptr<IBaseStorage>>& chain) {
  IBaseStorage* at = root;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    std::unique_ptr<IBaseStorage> sub;
    if (failed(at->OpenStorage(parts[i].c_str(), mode, &sub)) || !sub) {
      // For parts A, B, C with B missing and create false, chain holds only A, so its size 1 is
      // the index of the part that failed.
      if (!create || failed(at->CreateStorage(parts[i].c_str(), mode, &sub)) || !sub) return nullptr;
    }
    at = sub.get();
    chain.push_back(std::move(sub));
  }
  return at;
}

// Popping from the back closes inner storages before the ones they were opened from; the vector's
// own destructor promises no such order.
void releaseStorageChain(std::vector<std::unique_ptr<IBaseStorage>>& chain) {
  while (!chain.empty()) chain.pop_back();
}

}  // namespace vanto::storage
