#include "platform/fault_injection.h"

#include "platform/error.h"

namespace vanto::platform::faults {
namespace {

// Tests drive one object at a time on one thread (the engine is single-threaded), so plain globals do.
bool gArmed = false;
Point gPoint = Point::Write;
std::uint64_t gFailAt = 0;
std::uint64_t gSeen = 0;

}  // namespace

void arm(Point point, std::uint64_t n) {
  gArmed = true;
  gPoint = point;
  gFailAt = n;
  gSeen = 0;
}

void disarm() { gArmed = false; }
std::uint64_t seen() { return gSeen; }
bool armed() { return gArmed; }

bool shouldFail(Point point) {
  if (!gArmed || point != gPoint) return false;
  ++gSeen;
  if (gFailAt == 0 || gSeen < gFailAt) return false;
  setLastError(errorDiskFull());
  return true;
}

}  // namespace vanto::platform::faults
