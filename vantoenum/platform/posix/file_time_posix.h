// POSIX times in the FILETIME unit of FileTimes: 100-nanosecond intervals since 1601-01-01 UTC.
#pragma once

#include <cstdint>
#include <ctime>

namespace vanto::platform {

inline std::uint64_t fileTimeFromUnix(const struct timespec& ts) {
  constexpr std::int64_t kEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in that unit
  std::int64_t t = static_cast<std::int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + kEpochAsFileTime;
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);  // before 1601 FILETIME has no value
}

// The other way; times before 1970 become 1970.
inline struct timespec unixFromFileTime(std::uint64_t fileTime) {
  constexpr std::uint64_t kEpochAsFileTime = 116444736000000000ULL;
  const std::uint64_t t = fileTime > kEpochAsFileTime ? fileTime - kEpochAsFileTime : 0;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(t / 10000000ULL);
  ts.tv_nsec = static_cast<long>(t % 10000000ULL * 100);
  return ts;
}

}  // namespace vanto::platform
