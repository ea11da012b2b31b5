/*
 * Two independent counters in plain globals drive the faults: shouldFail counts only operations of
 * the armed kind, while beforeChange counts changes of every kind. arm and armCrash each restart
 * their own counter, and disarm stops both.
 */
#include "platform/fault_injection.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "platform/error.h"
#include "platform/power_loss_trace.h"

namespace vanto::platform::faults {
namespace {

// Tests drive one object at a time on one thread (the engine is single-threaded), so plain globals do.
bool gArmed = false;
Point gPoint = Point::Write;
std::uint64_t gFailAt = 0;
std::uint64_t gSeen = 0;
bool gCrashArmed = false;
bool gCutWrite = false;
bool gEndAfterWrite = false;
std::uint64_t gCrashAt = 0;
std::uint64_t gChanges = 0;

[[noreturn]] void endProcess() {
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 137);
#else
  ::kill(::getpid(), SIGKILL);
#endif
  // The function must not return, so it waits here if the call above comes back before the process
  // is gone.
  for (;;) {
  }
}

}  // namespace

void arm(Point point, std::uint64_t n) {
  gArmed = true;
  gPoint = point;
  gFailAt = n;
  gSeen = 0;
}

void disarm() {
  // The counts stay, so seen() can still be read after disarming.
  gArmed = false;
  gCrashArmed = false;
}
std::uint64_t seen() { return gSeen; }
bool armed() { return gArmed || gCrashArmed || powerloss::recording(); }

bool shouldFail(Point point) {
  if (!gArmed || point != gPoint) return false;
  ++gSeen;
  if (gFailAt == 0 || gSeen < gFailAt) return false;
  setLastError(errorDiskFull());
  return true;
}

void armCrash(std::uint64_t n, bool cutWrite) {
  // n = 0 switches off only the crash; a fault set by arm() stays.
  gCrashArmed = n != 0;
  gCrashAt = n;
  gCutWrite = cutWrite;
  gChanges = 0;
}

void beforeChange(Point point, std::size_t* size) {
  if (!gCrashArmed || ++gChanges < gCrashAt) return;
  // A 7-byte write is lowered to 3 and afterWrite() ends the process; a write of one byte cannot
  // be halved, so the process ends before it.
  if (point == Point::Write && gCutWrite && size && *size > 1) {
    *size /= 2;
    gEndAfterWrite = true;
    return;
  }
  endProcess();
}

void afterWrite() {
  if (gEndAfterWrite) endProcess();
}

}  // namespace vanto::platform::faults
