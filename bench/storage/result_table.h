// The clock, the read and write size, the measuring rounds and the result table that the storage benchmarks
// share. A row is any struct with a `name` and a `best` (seconds, starting high); in the result table the first
// row is the plain file the others are compared with.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vanto::bench {

// Every stream and file is read and written in pieces of this size.
constexpr std::size_t kChunk = 64 * 1024;

// Seconds since `since`.
inline double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Measures every row `rounds` times (measure(row): seconds, negative on failure) and keeps each row's best
// time. On a failure it prints "<name>: <failure>" to stderr and returns false.
template <class Row, std::size_t N, class Measure>
bool keepBestOfRounds(Row (&rows)[N], int rounds, const char* failure, Measure measure) {
  for (int round = 0; round < rounds; ++round) {
    for (Row& row : rows) {
      const double s = measure(row);
      if (s < 0) {
        std::fprintf(stderr, "%s: %s\n", row.name, failure);
        return false;
      }
      if (s < row.best) row.best = s;
    }
  }
  return true;
}

// The best times of `mib` MiB each, as seconds, MiB/s and a factor of the first row's time; with a second base
// row (secondBase > 0), also a factor of that row's time ("x synced": a plain file forced to disk).
template <class Row, std::size_t N>
void printResultTable(const char* heading, const Row (&rows)[N], std::uint64_t mib, std::size_t secondBase = 0) {
  const double base = rows[0].best;
  std::printf("%-20s %10s %10s %8s", heading, "seconds", "MiB/s", "x plain");
  if (secondBase > 0) std::printf(" %9s", "x synced");
  std::printf("\n");
  for (const Row& row : rows) {
    std::printf("%-20s %10.3f %10.1f %8.2f", row.name, row.best, mib / row.best, row.best / base);
    if (secondBase > 0) std::printf(" %9.2f", row.best / rows[secondBase].best);
    std::printf("\n");
  }
}

}  // namespace vanto::bench
