/*
 * Works out the release, flavour and platform of an installation from its folder. The engine
 * library is located first; its ProductVersion string and the text of the stamp file together give
 * the release numbers, and the same library then supplies flavour and architecture. A missing
 * library or unusable numbers end the analysis early. The record is written only after every read
 * is done, so a false result leaves it unchanged.
 */
#include "discovery/installation_folder_analysis.h"

#include <exception>
#include <vector>

#include "image/executable_architecture.h"
#include "discovery/version_numbers.h"
#include "discovery/version_resource.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"

namespace vanto::discovery {

std::optional<std::u16string> findEngineLibrary(const std::u16string& folder) {
  for (const char16_t* name : {u"\\Bin\\libvanto3.dll", u"\\Bin\\libvanto.dll"}) {
    std::u16string path = folder + name;
    if (platform::canOpenForReading(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::u16string> readSingleByteTextFile(const std::u16string& path) {
  platform::File file;
  if (!file.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting)) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t got = 0;
    // End of file and a read error both end the loop, so a file that fails halfway yields the text
    // read so far, not an empty optional.
    if (!file.readAt(offset, chunk, sizeof chunk, &got) || got == 0) break;
    bytes.append(chunk, got);
    offset += got;
  }
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped: "a\r\nb\rc" becomes
    // "a\nb\rc".
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return platform::widenLatin1(text);
}

bool analyseInstallationFolder(InstallationRecord& record) noexcept {
  try {
    std::optional<std::u16string> library = findEngineLibrary(record.path);
    if (!library) return false;
    std::u16string productVersion = readVersionString(*library, u"ProductVersion");
    // A missing stamp file is no failure at this point; the empty optional is handed on and
    // releaseNumbers decides.
    std::optional<std::u16string> stamp = readSingleByteTextFile(record.path + u"\\Bin\\ReleaseStamp.txt");
    std::optional<ReleaseNumbers> numbers = releaseNumbers(productVersion, stamp);
    if (!numbers) return false;
    // Stands for every release whose flavour does not have to be looked up in the file
    // description.
    bool isUnicode = true;
    if (flavourNeedsDescription(numbers->major, numbers->minor))
      isUnicode = descriptionSaysUnicode(readVersionString(*library, u"FileDescription"));
    bool isX64 = image::readExecutableArchitecture(*library) == image::kArchitectureX64;
    record.major = numbers->major;
    record.minor = numbers->minor;
    record.release = numbers->release;
    record.revision = numbers->revision;
    record.isUnicode = isUnicode;
    record.isX64 = isX64;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vanto::discovery
