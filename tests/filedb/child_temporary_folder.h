// While it lives, the child processes that the test starts get folder as their temporary folder (TMPDIR
// natively, TMP and TEMP on Windows); the variables are set back when it goes. With a ScratchFolder that outlives
// it, the logs and reorganisation copies that killed children leave behind (the engine removes such leftovers
// only after days) go with the test instead of piling up in the system's folder, where every other program's
// files draw their names from the same few thousands.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace vanto::testing {

class ChildTemporaryFolder {
 public:
  // An empty folder (one that could not be made) changes nothing: the children use the system's folder.
  explicit ChildTemporaryFolder(const std::u16string& folder) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      if (!folder.empty()) set(name, platform::toUtf8(folder).c_str());
    }
  }
  ~ChildTemporaryFolder() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  ChildTemporaryFolder(const ChildTemporaryFolder&) = delete;
  ChildTemporaryFolder& operator=(const ChildTemporaryFolder&) = delete;

 private:
#ifdef _WIN32
  static constexpr const char* kNames[] = {"TMP", "TEMP"};
  static void set(const char* name, const char* value) {
    SetEnvironmentVariableW(platform::asWide(platform::fromUtf8(name)),
                            value ? platform::asWide(platform::fromUtf8(value)) : nullptr);
  }
#else
  static constexpr const char* kNames[] = {"TMPDIR"};
  static void set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
#endif
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace vanto::testing
