// A test seam: makes the Nth write, growth, sync or rename of the process fail, as a full disk or a failing
// device would, so that tests can prove that every failure is reported and nothing committed is lost; or ends the
// process at its Nth change to a file (a crash, a kill), optionally with that write cut in half (a power loss in
// the middle of it), so that tests can prove that the next opener finds a committed state.
//
// Writes are File::writeAt, growths File::resize, syncs File::sync and MappedView::flush, renames replaceFile, removals
// removeFile, folder syncs FolderSync (platform/folder_sync.h). While a fault is armed, memory views refuse to map, so
// that every write of a file goes through File::writeAt and can be counted. Nothing is armed unless a test arms it; the
// cost otherwise is one test of a flag.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vanto::platform::faults {

enum class Point { Write, Grow, Sync, Rename, Remove, FolderSync };

// From now on, counts the operations of that kind and fails the nth (1 = the next one) and every later one
// until disarm(). n = 0 arms counting only: nothing fails.
void arm(Point point, std::uint64_t n);
void disarm();
// Operations of the armed kind seen since arm().
std::uint64_t seen();
// True while something is armed or a power-loss trace is recorded (memory views are not used then).
bool armed();

// Called by the platform layer at each operation: true when this one must fail (the native error is then set
// to the code of a full disk).
bool shouldFail(Point point);

// From now on, counts every change to a file (write, growth, sync, rename, removal, folder sync) and ends the process
// at the nth, before that change; with cutWrite, a write at the nth writes the first half of its bytes and then ends
// the process. The process ends as a kill does: no destructor, no buffer flushed.
void armCrash(std::uint64_t n, bool cutWrite);
// Called by the platform layer before each change. *size (writes only, else null) may be lowered to the bytes to
// write before the process ends; afterWrite() then ends it.
void beforeChange(Point point, std::size_t* size);
void afterWrite();

}  // namespace vanto::platform::faults
