// How much resident memory an operation takes: the peak of the process's resident set while it runs, above what
// was resident when it started. Linux only (the peak is reset through /proc/self/clear_refs); elsewhere -1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vanto::bench {

namespace detail {

// The value in KiB of a "Name:   123 kB" line of /proc/self/status, or -1.
inline long long statusKiB(const char* name) {
  long long value = -1;
#if defined(__linux__)
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  const std::size_t n = std::strlen(name);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
      std::sscanf(line + n + 1, "%lld", &value);
      break;
    }
  std::fclose(f);
#else
  (void)name;
#endif
  return value;
}

}  // namespace detail

// Runs measure() once and returns its peak resident memory above the start in bytes, or -1 where unknown.
template <class F>
long long residentGrowthOf(F measure) {
#if defined(__linux__)
  std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
  const bool peakReset = reset && std::fputs("5", reset) >= 0;
  if (reset) std::fclose(reset);
  const long long before = detail::statusKiB("VmRSS");
  measure();
  const long long peak = detail::statusKiB("VmHWM");
  if (!peakReset || before < 0 || peak < 0) return -1;
  return (peak - before) * 1024;
#else
  measure();
  return -1;
#endif
}

}  // namespace vanto::bench
