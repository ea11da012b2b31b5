// Checks the structure of fuzzed bytes as a database file, opens them as a file of either variant, then fetches,
// walks and changes it, and checks the structure of what the changes left. Any input must end in results, error
// codes and findings: no crash, no read outside a buffer, no endless loop, no allocation beyond the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filedb/file_db.h"
#include "filedb/structure_check.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"

namespace {

using namespace vanto::filedb;

const std::u16string& scratchPath() {
  static const std::u16string path = vanto::platform::temporaryFolder() + vanto::platform::kPathSeparator +
                                     vanto::platform::fromUtf8("vanto-filedb-fuzz-" + std::to_string(reinterpret_cast<std::uintptr_t>(&path) & 0xFFFFFF) + ".db");
  return path;
}

template <class T>
void exercise(const std::u16string& path, bool change) {
  const StructureReport before = checkStructure<T>(path);
  FileDB<T> db(4096);
  if (!db.open(path, change ? OpenExisting : ReadOnly, false)) return;
  static const char* const kKeys[] = {"a", "abc", "key1", "VantoVersion", "\x2F\x50\x2F\xFA"};
  for (const char* k : kKeys) {
    const auto n = static_cast<std::uint32_t>(std::char_traits<char>::length(k));
    KeyData<T> data(k, n);
    db.fetch(data);
    KeyAddress<T> where(k, n);
    if (db.fetch(where) && where.valueLength > 0 && where.valueLength < 4096) {
      std::vector<std::uint8_t> value(where.valueLength);
      db.readAt(where.valueAddress, where.valueLength, value.data(), false);
    }
  }
  // Enough look-ups of different keys that the object maps its file and reads buckets outside its cache where
  // they lie in the view.
  for (int i = 0; i < 96; ++i) {
    const std::string k = "k" + std::to_string(i);
    KeyData<T> data(k.data(), static_cast<std::uint32_t>(k.size()));
    db.fetch(data);
  }
  KeyData<T> it;
  int steps = 0;
  for (bool more = db.firstKey(it); more && steps < 100000; more = db.nextKey(it)) ++steps;
  // A file the check finds sound is one the engine walks in full: every record, each once.
  if (before.sound() && (db.errorCode() != NoNextElement || std::uint64_t(steps) != before.facts.records))
    __builtin_trap();
  if (change) {
    for (int i = 0; i < 40; ++i) {
      std::string k = "fuzz" + std::to_string(i), v(static_cast<std::size_t>(i * 37), 'v');
      KeyData<T> kd(k.data(), static_cast<std::uint32_t>(k.size()), v.data(), static_cast<std::uint32_t>(v.size()));
      db.store(kd, true);
      if (i % 3 == 0) db.remove(kd);
    }
  }
  db.close(true);
  if (change) checkStructure<T>(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::u16string& path = scratchPath();
  // The first byte chooses between reading only and changing; the rest is the file.
  const bool change = size > 0 && (data[0] & 1) != 0;
  for (int variant = 0; variant < 2; ++variant) {
    {
      vanto::platform::File f;
      if (!f.open(path, vanto::platform::FileAccess::ReadWrite, vanto::platform::FileCreation::CreateAlways)) return 0;
      if (size > 1) f.writeAt(0, data + 1, size - 1);
    }
    if (variant == 0)
      exercise<std::uint32_t>(path, change);
    else
      exercise<std::uint64_t>(path, change);
  }
  vanto::platform::removeFile(path);
  return 0;
}
