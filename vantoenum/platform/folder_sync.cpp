/*
 * Forces the names kept in a folder to disk: a path is cut down to its folder, which then passes
 * the fault seam, the system's own sync and the power-loss trace, in that order.
 */
#include "platform/folder_sync.h"

#include "platform/fault_injection.h"
#include "platform/power_loss_trace.h"

namespace vanto::platform {

std::u16string FolderSync::folderOf(const std::u16string& path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of(u"\\/");
#else
  const std::size_t slash = path.rfind(u'/');
#endif
  if (slash == std::u16string::npos) return u".";
  // The root keeps its separator ("/", "C:\").
  if (slash == 0 || (slash == 2 && path[1] == u':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

bool FolderSync::namesOf(const std::u16string& path) { return folder(folderOf(path)); }

bool FolderSync::folder(const std::u16string& folder) {
  if (faults::shouldFail(faults::Point::FolderSync)) return false;
  faults::beforeChange(faults::Point::FolderSync, nullptr);
  if (!syncNative(folder)) return false;
  // Told only after the sync succeeded, so that the trace counts no name as durable after a
  // failure.
  powerloss::folderSynced(folder);
  return true;
}

}  // namespace vanto::platform
