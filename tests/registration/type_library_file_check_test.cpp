#include "registration/type_library_file_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vanto::registration {
namespace {

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An MSFT header with typeInfos entries, the segment directory, and one segment of 16 bytes at its end.
std::vector<std::uint8_t> library(std::uint32_t typeInfos, bool helpDll) {
  const std::size_t directory = 0x54 + (helpDll ? 4 : 0) + typeInfos * 4;
  std::vector<std::uint8_t> b(directory + 15 * 16 + 16, 0);
  std::memcpy(b.data(), "MSFT", 4);
  put32(b, 0x14, helpDll ? 0x101 : 0x1);
  put32(b, 0x20, typeInfos);
  for (int i = 0; i < 15; ++i) put32(b, directory + i * 16, 0xFFFFFFFF);
  put32(b, directory, static_cast<std::uint32_t>(directory + 15 * 16));
  put32(b, directory + 4, 16);
  return b;
}

bool fits(const std::vector<std::uint8_t>& b) {
  return typeLibraryFitsItsFile(
      [&](std::uint64_t offset, void* out, std::size_t n) -> std::size_t {
        if (offset >= b.size()) return 0;
        const std::size_t got = std::min<std::size_t>(n, b.size() - offset);
        std::memcpy(out, b.data() + offset, got);
        return got;
      },
      b.size());
}

TEST(TypeLibraryFileCheck, AcceptsWholeLibrariesAndOtherFormats) {
  EXPECT_TRUE(fits(library(0, false)));
  EXPECT_TRUE(fits(library(3, true)));
  EXPECT_TRUE(fits({'M', 'Z', 0, 0}));  // a module holding a library: left to the loader
  EXPECT_TRUE(fits({}));
}

TEST(TypeLibraryFileCheck, RefusesWhatDoesNotFit) {
  std::vector<std::uint8_t> cut = library(2, false);
  cut.pop_back();  // the segment now ends one byte beyond the file
  EXPECT_FALSE(fits(cut));
  cut = library(2, false);
  cut.resize(0x40);  // not even the header
  EXPECT_FALSE(fits(cut));

  std::vector<std::uint8_t> b = library(2, false);
  put32(b, 0x20, 0x7FFFFFFF);  // a type-info table far beyond the end
  EXPECT_FALSE(fits(b));
  put32(b, 0x20, 0x80000000);
  EXPECT_FALSE(fits(b));

  b = library(0, false);
  put32(b, 0x54 + 4, 0x7FFFFFFF);  // a segment length that overflows a 32-bit sum
  EXPECT_FALSE(fits(b));
  b = library(0, false);
  put32(b, 0x54, 0xFFFFFFF0);  // a negative offset other than "absent"
  EXPECT_FALSE(fits(b));
}

}  // namespace
}  // namespace vanto::registration
