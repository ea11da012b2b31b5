// The hold of a database file: while a writer has the file open, no other holder (in this process or another)
// opens it, for writing or for reading, and that stays true while the file is replaced by a new copy.
//
// A hold is a File opened with the DenyWrite sharing mode, plus what makes that mode last across a replacement:
// - POSIX: the advisory flock of the descriptor (exclusive for a writer, shared for a reader) belongs to one inode.
//   An opener checks, once it has its lock, that the inode it locked is still the one at the path, and opens again
//   when it is not (an opener that reached the old file just before it was replaced). The replacing writer locks
//   the new file before it is renamed over the path and lets the old one go only after, so that the path never
//   names a file that nobody holds.
// - Windows: the sharing mode of the handle itself, which the system checks for every opener. No handle of the
//   format's sharing mode allows a rename over the file, so the replacing writer closes it, renames and opens the
//   new file again; that gap is closed by a gate, a named mutex per path, which every opener takes around its open
//   and the replacing writer takes around the gap.
#pragma once

#include <string>

#include "platform/file.h"

namespace vanto::platform {

class FileHold {
 public:
  // Opens path into *file like File::open with FileSharing::DenyWrite, and makes sure that the file opened is the
  // one at path. A file held by another holder is refused with errorSharingViolation() in lastError(). With
  // CreateAlways the file is emptied only once it is held.
  static bool open(File* file, const std::u16string& path, FileAccess access, FileCreation creation);

  // *file holds the file at to, opened for writing. Puts the complete file at from (on disk already) in its place
  // as replaceFile does, and holds the new file before the old one is let go. True: *file holds the new file at
  // to, and from is gone. False: the replacement did not happen, from is left where it was, and *file still holds
  // the old file; or, rarely, the new file is in place but could not be held: then *file is closed.
  static bool replace(File* file, const std::u16string& from, const std::u16string& to);
};

}  // namespace vanto::platform
