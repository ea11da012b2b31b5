// Temporary files of the database engine: the engine's folder below the system's temporary folder, names in the
// form that GetTempFileNameW gives them, and a handle that deletes its file when it goes.
#pragma once

#include <cstdint>
#include <string>

namespace vanto::platform {

// Creates an empty file with a new unique name in folder: the first three characters of prefix, the unique
// number in hexadecimal digits, the extension TMP. Returns the number (1 to 0xFFFF), 0 when no file was created.
// On Windows GetTempFileNameW itself; elsewhere the same rules, the file created exclusively.
std::uint32_t createTempFileName(const std::u16string& folder, const std::u16string& prefix);
// Only composes the name that createTempFileName gave for that number; creates nothing.
std::u16string composeTempFileName(const std::u16string& folder, const std::u16string& prefix, std::uint32_t unique);

// The engine's temporary folder, computed at the first call of the process and then kept: the folder "Vanto"
// below the system's temporary folder (made when missing), else the system's temporary folder itself.
std::u16string engineTemporaryFolder();
// The computation behind it, for a given system folder and the current time (FileTimes units, UTC): when the
// "Vanto" folder has just been made it is returned as it is; otherwise every file of the folder chosen whose
// name begins with "van" (in any case) and which was last written more than 7 whole days before now is deleted
// first (files that cannot be deleted, such as logs held open, stay).
std::u16string prepareEngineTemporaryFolder(const std::u16string& systemFolder, std::uint64_t now);
// The current time in FileTimes units (100 ns since 1601, UTC).
std::uint64_t currentFileTime();

// An empty file of the engine's temporary folder that is deleted (its read-only attribute cleared first) when the
// handle goes. One owner; a handle whose creation failed has number 0 and an empty path.
class TempFile {
 public:
  // prefix: empty means "van".
  explicit TempFile(std::u16string prefix = std::u16string());
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::uint32_t uniqueNumber() const { return unique_; }
  std::u16string path() const;
  // Gives up the name without deleting what now has it (another process's file that took the name while it was
  // free); the handle then has no file.
  void forget() { unique_ = 0; }

 private:
  std::u16string prefix_;
  std::uint32_t unique_ = 0;
};

}  // namespace vanto::platform
