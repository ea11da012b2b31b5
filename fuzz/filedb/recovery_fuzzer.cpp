// Recovers fuzzed bytes as a damaged database file. Any input must end in a summary, without a crash, a read
// outside the bytes or an endless loop; and whatever is written must be a sound file that holds the records the
// summary counts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filedb/recovery.h"
#include "filedb/structure_check.h"
#include "platform/filesystem.h"
#include "platform/text.h"

namespace {

const std::u16string& outPath() {
  static const std::u16string path =
      vanto::platform::temporaryFolder() + vanto::platform::kPathSeparator +
      vanto::platform::fromUtf8("vanto-filedb-recover-fuzz-" +
                                std::to_string(reinterpret_cast<std::uintptr_t>(&path) & 0xFFFFFF) + ".db");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vanto::filedb;
  const std::u16string& out = outPath();
  vanto::platform::removeFile(out);
  vanto::platform::removeFile(out + u".partial");
  const RecoverySummary summary = recoverDatabaseBytes(data, size, out);
  if (summary.written) {
    const StructureReport report = checkDatabaseFile(out);
    if (!report.sound() || report.facts.records != summary.recordsRecovered) __builtin_trap();
  } else if (vanto::platform::pathExists(out) || vanto::platform::pathExists(out + u".partial")) {
    __builtin_trap();
  }
  vanto::platform::removeFile(out);
  return 0;
}
