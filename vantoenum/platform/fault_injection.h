// A test seam: makes the Nth write, growth, sync or rename of the process fail, as a full disk or a failing
// device would, so that tests can prove that every failure is reported and nothing committed is lost.
//
// Writes are File::writeAt, growths File::resize, syncs File::sync and MappedView::flush, renames replaceFile.
// While a fault is armed, memory views refuse to map, so that every write of a file goes through File::writeAt
// and can be counted. Nothing is armed unless a test arms it; the cost otherwise is one test of a flag.
#pragma once

#include <cstdint>

namespace vanto::platform::faults {

enum class Point { Write, Grow, Sync, Rename };

// From now on, counts the operations of that kind and fails the nth (1 = the next one) and every later one
// until disarm(). n = 0 arms counting only: nothing fails.
void arm(Point point, std::uint64_t n);
void disarm();
// Operations of the armed kind seen since arm().
std::uint64_t seen();
// True while something is armed (memory views are not used then).
bool armed();

// Called by the platform layer at each operation: true when this one must fail (the native error is then set
// to the code of a full disk).
bool shouldFail(Point point);

}  // namespace vanto::platform::faults
