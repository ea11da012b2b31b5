// A fresh folder below the system's temporary folder, removed with everything in it when the test ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"

namespace vanto::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device device;
    // The clock is mixed in because the standard allows random_device to yield the same sequence
    // on every run.
    std::mt19937_64 random(device() ^ static_cast<std::uint64_t>(
                                          std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::u16string candidate =
          platform::temporaryFolder() + platform::kPathSeparator + u"vanto-test-" +
          platform::fromUtf8(std::to_string(random() % 1000000000000ULL));
      // A name is kept once createDirectory has returned true for it, which also ends the loop;
      // otherwise the next attempt draws a new number.
      if (platform::createDirectory(candidate)) path_ = candidate;
    }
  }
  ~ScratchFolder() {
    if (!path_.empty()) removeTree(path_);
  }
  // A copy would hold the same path_, and the first destructor to run would delete the folder
  // under the other object.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::u16string& path() const { return path_; }
  std::u16string operator/(const std::u16string& name) const { return path_ + platform::kPathSeparator + name; }

  // Writes a file of the given bytes; returns its path.
  std::u16string write(const std::u16string& name, const std::string& bytes) const {
    std::u16string file = *this / name;
    platform::File f;
    if (!f.open(file, platform::FileAccess::ReadWrite, platform::FileCreation::CreateAlways)) return {};
    // Empty content skips the write and still returns the path; a failed open or write returns an
    // empty string instead.
    if (!bytes.empty() && !f.writeAt(0, bytes.data(), bytes.size())) return {};
    return file;
  }
  std::u16string makeFolder(const std::u16string& name) const {
    std::u16string folder = *this / name;
    platform::createDirectory(folder);
    return folder;
  }

 private:
  static void removeTree(const std::u16string& folder) {
    std::vector<platform::DirectoryEntry> entries;
    platform::listDirectory(folder, [&](const platform::DirectoryEntry& e) {
      entries.push_back(e);
      return true;
    });
    for (const platform::DirectoryEntry& e : entries) {
      std::u16string child = folder + platform::kPathSeparator + e.name;
      if (e.isDirectory)
        removeTree(child);
      else
        platform::removeFile(child);
    }
    // A file whose removal waits for the last handle to it (one that a child process inherited can outlive the
    // child by a moment) keeps the folder until then.
    for (int attempt = 0; attempt < 250 && !platform::removeDirectory(folder) && platform::pathExists(folder);
         ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }

  std::u16string path_;
};

}  // namespace vanto::testing
