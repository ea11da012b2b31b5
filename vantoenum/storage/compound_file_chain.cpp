#include "storage/compound_file_chain.h"

#include <algorithm>

namespace vanto::storage::cfb {

std::size_t consecutiveRun(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit) {
  const std::uint32_t* entry = table.data() + start;
  const std::uint64_t base = std::uint64_t(start) + 1;  // the sector that entry[0] names when the run goes on
  std::size_t n = 1;
  // Eight entries a step while all of them go on (a loop the compiler can turn into vector compares), then one
  // at a time up to the first that does not.
  while (n + 8 <= limit) {
    bool on = true;
    for (std::size_t k = 0; k < 8; ++k) on &= entry[n - 1 + k] == base + n - 1 + k;
    if (!on) break;
    n += 8;
  }
  while (n < limit && entry[n - 1] == base + n - 1) ++n;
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
