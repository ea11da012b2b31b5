// The address-to-slot index of the bucket cache, against std::map under a random mix of sets and erases.
#include "filedb/address_index.h"

#include <gtest/gtest.h>

#include <map>

namespace vanto::filedb {
namespace {

TEST(AddressIndex, AgreesWithAMapUnderRandomSetsAndErases) {
  AddressIndex<std::uint64_t> index(4);  // small at first: it has to grow
  std::map<std::uint64_t, std::int32_t> model;
  std::uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (int step = 0; step < 200000; ++step) {
    // Addresses on a block grid, as bucket addresses are, so that many share their low bits.
    const std::uint64_t address = 4096 * (1 + next() % 200);
    if (next() % 2 == 0 && model.size() < 64) {
      const auto slot = static_cast<std::int32_t>(next() % 64);
      index.set(address, slot);
      model[address] = slot;
    } else {
      index.erase(address);
      model.erase(address);
    }
    if (step % 97 == 0) {
      for (std::uint64_t a = 4096; a <= 4096 * 200; a += 4096) {
        auto it = model.find(a);
        ASSERT_EQ(index.find(a), it == model.end() ? -1 : it->second) << step;
      }
    }
  }
}

}  // namespace
}  // namespace vanto::filedb
