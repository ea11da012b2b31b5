// container ls FILE, container cat FILE PATH: a look inside a legacy project container of any form (compound
// file, folder tree, portable database file).
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "console_output.h"
#include "storage/lib_storage.h"

namespace vanto::tool {
namespace {

using storage::IBaseEnumStorages;
using storage::IBaseStorage;
using storage::IBaseStream;

constexpr char16_t kContainerUsage[] =
    u"usage: vantoinfo container ls FILE\n"
    u"       vantoinfo container cat FILE PATH   (PATH: names separated by /)\n";

// Keeps listing depth finite whatever the container holds.
constexpr int kMaxDepth = 64;

std::unique_ptr<IBaseStorage> openContainer(const std::u16string& path) {
  std::unique_ptr<IBaseStorage> root = storage::openStorageByKind(path.c_str());
  if (!root) {
    std::vector<char16_t> message(1024, 0);
    storage::formatErrorText(message.size(), message.data(), storage::LibStorage::lastError(), path.c_str());
    writeLine(stderr, u"vantoinfo: cannot open " + path + u" as a container: " + message.data());
  }
  return root;
}

void list(IBaseStorage* storage, const std::u16string& indent, int depth) {
  std::unique_ptr<IBaseEnumStorages> e;
  if (storage::failed(storage->EnumElements(&e)) || !e) return;
  char16_t name[storage::kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t listedSize = 0;
  while (e->Next(name, &isStream, &listedSize) == storage::kOk) {
    std::u16string n(name);
    if (isStream) {
      // Not every backend lists sizes: the stream itself tells.
      std::unique_ptr<IBaseStream> s;
      std::u16string size = u"?";
      std::uint64_t bytes = 0;
      if (storage::succeeded(storage->OpenStream(name, storage::kModeRead, &s)) && s &&
          storage::succeeded(s->GetSize(&bytes))) {
        std::string digits = std::to_string(bytes);
        size.assign(digits.begin(), digits.end());
      }
      outLine(padded(indent + n, 40) + u"  stream   " + size);
    } else {
      outLine(padded(indent + n + u"/", 40) + u"  storage");
      std::unique_ptr<IBaseStorage> sub;
      if (depth < kMaxDepth && storage::succeeded(storage->OpenStorage(name, storage::kModeRead, &sub)) && sub)
        list(sub.get(), indent + u"  ", depth + 1);
    }
  }
}

int ls(const std::u16string& file) {
  std::unique_ptr<IBaseStorage> root = openContainer(file);
  if (!root) return kExitFailure;
  list(root.get(), u"", 0);
  return kExitOk;
}

int cat(const std::u16string& file, const std::u16string& path) {
  std::vector<std::u16string> parts = splitContainerPath(path);
  if (parts.empty()) {
    write(stderr, kContainerUsage);
    return kExitUsage;
  }
  std::unique_ptr<IBaseStorage> root = openContainer(file);
  if (!root) return kExitFailure;
  // Sub-storages before the storages they came from: kept in order, released from the back.
  std::vector<std::unique_ptr<IBaseStorage>> chain;
  IBaseStorage* at = root.get();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::unique_ptr<IBaseStorage> sub;
    if (storage::failed(at->OpenStorage(parts[i].c_str(), storage::kModeRead, &sub)) || !sub) {
      writeLine(stderr, u"vantoinfo: no storage " + parts[i] + u" in " + file);
      while (!chain.empty()) chain.pop_back();
      return kExitFailure;
    }
    at = sub.get();
    chain.push_back(std::move(sub));
  }
  int status = kExitOk;
  {
    std::unique_ptr<IBaseStream> s;
    if (storage::failed(at->OpenStream(parts.back().c_str(), storage::kModeRead, &s)) || !s) {
      writeLine(stderr, u"vantoinfo: no stream " + path + u" in " + file);
      status = kExitFailure;
    } else {
#ifdef _WIN32
      _setmode(_fileno(stdout), _O_BINARY);
#endif
      std::vector<unsigned char> buffer(64 * 1024);
      std::uint64_t got = 0;
      // The bytes as they are, a byte-order mark included.
      while (storage::succeeded(s->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got)) && got > 0) {
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), stdout) != got) {
          status = kExitFailure;
          break;
        }
      }
      std::fflush(stdout);
    }
  }
  while (!chain.empty()) chain.pop_back();
  return status;
}

}  // namespace

int containerCommand(const Arguments& args) {
  if (args.size() == 2 && args[0] == u"ls") return ls(args[1]);
  if (args.size() == 3 && args[0] == u"cat") return cat(args[1], args[2]);
  if (!args.empty() && (args[0] == u"convert" || args[0] == u"put" || args[0] == u"rm"))
    return containerWriteCommand(args);
  write(stderr, kContainerUsage);
  return kExitUsage;
}

}  // namespace vanto::tool
