// Walking the chains of a compound file's allocation tables (the FAT and the mini FAT) a run at a time: most
// chains are long runs of consecutive sectors, so a walk takes a run in one step and marks the sectors it has
// passed one bit a sector, a whole run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vanto::storage::cfb {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;

// The consecutive sectors first .. first + count - 1 of a chain, from its sector number `at` on (counted from 0).
struct SectorRun {
  std::uint64_t at = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// How many sectors from start (inside the table) follow one another in the chain: 1 plus the number of entries
// from table[start] on that each name the sector after their own, and at most limit (at least 1, and no more
// than the table has from start on).
std::size_t consecutiveRun(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit);

// One mark a sector of a table.
class SectorMarks {
 public:
  explicit SectorMarks(std::size_t sectors) : words_((sectors + 63) / 64, 0) {}
  // The first marked sector of [first, first + count) (inside the table), or first + count when there is none.
  std::size_t firstMarked(std::size_t first, std::size_t count) const;
  // Marks the sectors [first, first + count) (inside the table).
  void mark(std::size_t first, std::size_t count);

 private:
  std::vector<std::uint64_t> words_;
};

}  // namespace vanto::storage::cfb
