#include "storage/compound_file_chain.h"

#include <algorithm>

namespace vanto::storage::cfb {

std::size_t consecutiveRun(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit) {
  // table[s] goes on when it names s + 1.
  const std::uint32_t* entry = table.data();
  std::size_t n = 1;
  // Sixty-four entries a step while all of them go on (a loop without branches, which the compiler turns into
  // vector compares), then one at a time up to the first that does not. Sectors stay below 2^32 - 5, so s + 1
  // never wraps.
  constexpr std::size_t kStep = 64;
  while (n + kStep <= limit) {
    const std::uint32_t from = start + static_cast<std::uint32_t>(n) - 1;
    std::uint32_t off = 0;
    for (std::uint32_t k = 0; k < kStep; ++k) off |= entry[from + k] ^ (from + k + 1);
    if (off != 0) break;
    n += kStep;
  }
  while (n < limit && entry[start + n - 1] == start + n) ++n;
  return n;
}

namespace {

// The bits of sectors [from, to) within one word, from and to in 0 .. 64 with from < to.
std::uint64_t bitsOf(std::size_t from, std::size_t to) {
  const std::uint64_t upTo = to == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << to) - 1;
  return upTo & ~((std::uint64_t(1) << from) - 1);
}

}  // namespace

std::size_t SectorMarks::firstMarked(std::size_t first, std::size_t count) const {
  const std::size_t end = first + count;
  for (std::size_t at = first; at < end;) {
    const std::size_t word = at / 64, to = std::min<std::size_t>(end - word * 64, 64);
    const std::uint64_t hit = words_[word] & bitsOf(at % 64, to);
    if (hit != 0) return word * 64 + static_cast<std::size_t>(__builtin_ctzll(hit));
    at = word * 64 + to;
  }
  return end;
}

void SectorMarks::mark(std::size_t first, std::size_t count) {
  const std::size_t end = first + count;
  for (std::size_t at = first; at < end;) {
    const std::size_t word = at / 64, to = std::min<std::size_t>(end - word * 64, 64);
    words_[word] |= bitsOf(at % 64, to);
    at = word * 64 + to;
  }
}

}  // namespace vanto::storage::cfb
