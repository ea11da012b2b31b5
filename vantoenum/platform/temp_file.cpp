/*
 * Chooses the engine's temporary folder, clears old files out of it and ties one uniquely named
 * file to the life of a TempFile. A TempFile keeps just its prefix and number and composes the
 * path anew on each request, which works because the folder stays the same for the whole process.
 */
#include "platform/temp_file.h"

#include <chrono>

#include "platform/filesystem.h"

namespace vanto::platform {
namespace {

constexpr std::uint64_t kTicksPerDay = 864000000000ULL;  // 100 ns units
constexpr std::uint64_t kMaxAgeDays = 7;

// Folds ASCII letters only, so VAN1F.TMP and van1f.tmp both match; a name of fewer than three
// units does not.
bool beginsWithVan(const std::u16string& name) {
  if (name.size() < 3) return false;
  const char16_t want[] = u"van";
  for (int i = 0; i < 3; ++i) {
    char16_t c = name[static_cast<std::size_t>(i)];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != want[i]) return false;
  }
  return true;
}

std::u16string withSeparator(std::u16string folder) {
  if (folder.empty() || (folder.back() != kPathSeparator && folder.back() != u'/')) folder += kPathSeparator;
  return folder;
}

}  // namespace

std::uint64_t currentFileTime() {
  constexpr std::uint64_t kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970
  const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Microseconds times 10 are units of 100 ns; the start of 1970 gives 116444736000000000.
  return (kEpochDifference * 1000000ULL + static_cast<std::uint64_t>(since1970.count())) * 10ULL;
}

std::u16string prepareEngineTemporaryFolder(const std::u16string& systemFolder, std::uint64_t now) {
  std::u16string folder = systemFolder;
  if (systemFolder != u".") {
    const std::u16string vanto = withSeparator(systemFolder) + u"Vanto";
    if (isDirectory(vanto)) {
      folder = vanto;
    } else if (!pathExists(vanto) && createDirectory(vanto)) {
      return vanto;  // new and empty: nothing to clean up
    }
  }
  const std::u16string prefix = withSeparator(folder);
  listDirectory(folder, [&](const DirectoryEntry& e) {
    // The first comparison of times keeps the unsigned subtraction from wrapping for a file dated
    // in the future. The division drops part days: an age of 7 days 23 hours counts as 7 and
    // stays, 8 days goes.
    if (!e.isDirectory && beginsWithVan(e.name) && now > e.times.lastWrite &&
        (now - e.times.lastWrite) / kTicksPerDay > kMaxAgeDays)
      removeFile(prefix + e.name);
    return true;
  });
  return folder;
}

std::u16string engineTemporaryFolder() {
  // Computed once, by whichever thread asks first (the others wait for it); later calls only copy it.
  static const std::u16string folder = prepareEngineTemporaryFolder(temporaryFolder(), currentFileTime());
  return folder;
}

TempFile::TempFile(std::u16string prefix) : prefix_(prefix.empty() ? u"van" : std::move(prefix)) {
  unique_ = createTempFileName(engineTemporaryFolder(), prefix_);
}

TempFile::~TempFile() {
  // Zero after a failed creation or after forget: there is no file to delete.
  if (unique_ == 0) return;
  const std::u16string p = path();
  clearReadOnly(p);
  removeFile(p);
}

std::u16string TempFile::path() const {
  if (unique_ == 0) return std::u16string();
  return composeTempFileName(engineTemporaryFolder(), prefix_, unique_);
}

}  // namespace vanto::platform
