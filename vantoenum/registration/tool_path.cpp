/*
 * Derives the tool's path purely by text work on the module's file name; whether the file exists
 * is not looked at.
 */
#include "registration/tool_path.h"

namespace vanto::registration {

std::u16string registrationToolPath(const std::u16string& moduleFileName, int architecture) {
  const std::u16string currentFolder = u".\\";
  std::u16string folder;
  const std::size_t cut = moduleFileName.rfind(u'\\');
  folder = (moduleFileName.empty() || cut == std::u16string::npos) ? currentFolder : moduleFileName.substr(0, cut);

  const std::u16string marker = u"\\x64";
  const std::size_t at = folder.rfind(marker);
  // Any code but 0 selects x64; with 0, C:\a\x64\m.dll gives C:\a\x86\Enlister.exe.
  if (at != std::u16string::npos) folder.replace(at, marker.size(), architecture == 0 ? u"\\x86" : u"\\x64");
  return folder + u"\\Enlister.exe";
}

}  // namespace vanto::registration
