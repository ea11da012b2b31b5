// project_release FILE: the release a project file or legacy project container needs, as
// "major.minor.release.revision flavour platform", or exit code 1 when the file is not recognised.
#include <cstdio>

#include "discovery/project_version_detection.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: project_release FILE\n", stderr);
    return 2;
  }
  vanto::discovery::ProjectVersion version;
  if (!vanto::discovery::detectProjectVersion(vanto::platform::fromUtf8(argv[1]), version)) {
    std::fprintf(stderr, "project_release: %s is no project file\n", argv[1]);
    return 1;
  }
  std::printf("%d.%d.%d.%d %s %s\n", version.major, version.minor, version.release, version.revision,
              version.isUnicode ? "Unicode" : "ASCII", version.isX64 ? "x64" : "x86");
  return 0;
}
