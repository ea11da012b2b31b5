// Recovers a small sound database file with fuzzed bytes as the journal beside it, then opens what the recovery
// left as a file of either variant. Any journal must end in a recovery that applies it or ignores it: no crash, no
// read outside a buffer, no endless loop, no allocation beyond the journal's own size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filedb/file_db.h"
#include "filedb/journal.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"

namespace {

using namespace vanto;
using namespace vanto::filedb;

std::u16string scratch(const char* what) {
  static const std::string id = std::to_string(reinterpret_cast<std::uintptr_t>(&id) & 0xFFFFFF);
  return platform::temporaryFolder() + platform::kPathSeparator +
         platform::fromUtf8("vanto-journal-fuzz-" + id + "-" + what);
}

// The bytes of a small file of the 32-bit variant with a few records, made once.
const std::vector<std::uint8_t>& mainBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    const std::u16string path = scratch("seed.db");
    platform::removeFile(path);
    {
      FileDB32 db(512);
      db.open(path, CreateNew, false);
      for (int i = 0; i < 20; ++i) {
        const std::string k = "key" + std::to_string(i), v(static_cast<std::size_t>(i * 9), 'v');
        KeyData<std::uint32_t> kd(k.data(), static_cast<std::uint32_t>(k.size()), v.data(), static_cast<std::uint32_t>(v.size()));
        db.store(kd, true);
      }
      db.close(true);
    }
    std::vector<std::uint8_t> b;
    platform::File f;
    std::uint64_t size = 0;
    if (f.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting) && f.size(&size)) {
      b.resize(static_cast<std::size_t>(size));
      std::size_t got = 0;
      f.readAt(0, b.data(), b.size(), &got);
    }
    f.close();
    platform::removeFile(path);
    return b;
  }();
  return bytes;
}

void put(const std::u16string& path, const std::uint8_t* data, std::size_t size) {
  platform::File f;
  if (f.open(path, platform::FileAccess::ReadWrite, platform::FileCreation::CreateAlways)) f.writeAt(0, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string path = scratch("main.db");
  const std::vector<std::uint8_t>& seed = mainBytes();
  put(path, seed.data(), seed.size());
  put(Journal::pathFor(path), data, size);
  {
    platform::File main;
    if (main.open(path, platform::FileAccess::ReadWrite, platform::FileCreation::OpenExisting)) {
      Journal::Recovery result;
      Journal::recover(main, Journal::pathFor(path), &result);
    }
  }
  // Whatever the recovery wrote, the engine reads it as any file: results and error codes only.
  FileDB32 db(512);
  if (db.open(path, OpenExisting, false)) {
    KeyData<std::uint32_t> it;
    int steps = 0;
    for (bool more = db.firstKey(it); more && steps < 10000; more = db.nextKey(it)) ++steps;
    db.close(false);
  }
  platform::removeFile(Journal::pathFor(path));
  platform::removeFile(path);
  return 0;
}
