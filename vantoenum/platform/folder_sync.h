// When a name becomes durable. After a power loss a file keeps the content of its last sync, but a name made by a
// create, a rename or a removal survives only once the folder that holds it was forced to disk too (POSIX gives
// no more; ext4 and xfs often keep the name of a synced file, which nothing here relies on). The engine asks for
// it only where an order needs it: after a new file or journal is made and before the first commit that builds on
// it returns, and after the rename that puts a reorganised copy in place. Every other commit costs no folder sync.
//
// Natively: fsync of the folder, opened read-only. A file system that cannot sync a folder at all (EINVAL,
// ENOTSUP: some network and FUSE file systems) has nothing to force there; that is no failure.
// Windows: NTFS keeps names in its metadata journal, in order, and FlushFileBuffers of a file commits that
// journal with the file's own metadata, its creation included; the folder is flushed as well (a handle opened with
// FILE_FLAG_BACKUP_SEMANTICS), where the volume allows it, and a refusal is no failure. Renames that must be
// durable use MoveFileExW with MOVEFILE_WRITE_THROUGH (replaceFile) and need no folder sync.
#pragma once

#include <string>

namespace vanto::platform {

class FolderSync {
 public:
  // The folder that holds path ("." for a bare name).
  static std::u16string folderOf(const std::u16string& path);
  // Forces the names in the folder that holds path to disk. False, with the cause in lastError(), when the
  // system reports a failure (a test seam can make it fail: platform/fault_injection.h).
  static bool namesOf(const std::u16string& path);
  // The same for a folder given itself.
  static bool folder(const std::u16string& folder);

 private:
  // The system's part (folder_sync_posix.cpp, folder_sync_win32.cpp).
  static bool syncNative(const std::u16string& folder);
};

}  // namespace vanto::platform
