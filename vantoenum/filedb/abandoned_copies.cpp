#include "filedb/abandoned_copies.h"

#include <vector>

#include "filedb/disk_layout.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/temp_file.h"

namespace vanto::filedb {
namespace {

bool hexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

// "~db", 1 to 4 hexadecimal digits, ".TMP": the names createTempFileName gives with the prefix "~dbf".
bool copyName(const std::u16string& name) {
  if (name.size() < 8 || name.size() > 11 || name.compare(0, 3, u"~db") != 0) return false;
  const std::u16string ext = name.substr(name.size() - 4);
  if (ext != u".TMP" && ext != u".tmp") return false;
  for (std::size_t i = 3; i + 4 < name.size(); ++i)
    if (!hexDigit(name[i])) return false;
  return true;
}

bool engineMagic(std::uint32_t m) {
  return m == DiskLayout<std::uint32_t>::kMagic || m == DiskLayout<std::uint32_t>::kMagicSwapped ||
         m == DiskLayout<std::uint64_t>::kMagic || m == DiskLayout<std::uint64_t>::kMagicSwapped;
}

}  // namespace

unsigned removeAbandonedCopies(const std::u16string& folder) {
  // A finished copy is closed before it is renamed into place: only one untouched for a while is abandoned.
  constexpr std::uint64_t kQuiet = 10ull * 60 * 10000000;  // 10 minutes in FileTimes units
  const std::uint64_t now = platform::currentFileTime();
  std::vector<std::u16string> candidates;
  platform::listDirectory(folder, [&](const platform::DirectoryEntry& e) {
    if (!e.isDirectory && e.size >= 4 && copyName(e.name) && e.times.lastWrite + kQuiet < now)
      candidates.push_back(e.name);
    return true;
  });
  unsigned removed = 0;
  for (const std::u16string& name : candidates) {
    const std::u16string path = folder + platform::kPathSeparator + name;
    platform::File f;
    // Held by a reorganisation under way (here or in another process): the open fails.
    if (!f.open(path, platform::FileAccess::ReadWrite, platform::FileCreation::OpenExisting,
                platform::FileSharing::DenyWrite))
      continue;
    std::uint8_t head[4];
    std::size_t got = 0;
    if (!f.readAt(0, head, sizeof head, &got) || got != sizeof head || !engineMagic(platform::loadLe32(head))) continue;
#ifdef _WIN32
    f.close();  // Windows removes no file that is open
#endif
    if (platform::removeFile(path)) ++removed;
  }
  return removed;
}

}  // namespace vanto::filedb
