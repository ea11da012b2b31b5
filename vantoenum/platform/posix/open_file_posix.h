// The one way POSIX code opens a path for its contents.
#pragma once

#include <sys/types.h>

namespace vanto::platform::posix {

// open(2) for the bytes of a file: only a regular file is opened. A directory fails with EISDIR, anything else
// (a FIFO, a device, a socket) with errorNotRegularFile(), and neither blocks: a FIFO without a writer would hold open(2), and
// every read after it, for good. Returns the descriptor, or -1 with errno set.
int openRegularFile(const char* path, int flags, mode_t mode = 0666);

}  // namespace vanto::platform::posix
