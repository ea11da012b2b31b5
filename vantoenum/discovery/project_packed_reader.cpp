#include "discovery/project_packed_reader.h"

#include "discovery/legacy_container_readers.h"
#include "discovery/project_file_names.h"
#include "platform/ascii_text.h"

namespace vanto::discovery {

bool readPackedProjectVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace) {
  if (platform::equalsIgnoringAsciiCase(fileExtension(path), u".vantopack")) {
    // Packed files are told apart by their name alone; every one of them was written by 3.8 ASCII.
    version.major = 3;
    version.minor = 8;
    version.isUnicode = false;
    if (trace) {
      trace->reader = u"packed project file";
      trace->source = u"the file name's extension .vantopack (the contents are not read)";
      trace->fellBack(u"platform x86, no release or revision: a packed file does not state them");
    }
    return true;
  }
  return readProjectStreamVersion(path, version, trace);
}

}  // namespace vanto::discovery
