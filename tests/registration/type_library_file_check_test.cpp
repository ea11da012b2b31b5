#include "registration/type_library_file_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vanto::registration {
namespace {

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An MSFT header with typeInfos entries and nothing it points to, the segment directory, and one segment of 16
// bytes at its end.
std::vector<std::uint8_t> library(std::uint32_t typeInfos, bool helpDll) {
  const std::size_t directory = 0x54 + (helpDll ? 4 : 0) + typeInfos * 4;
  std::vector<std::uint8_t> b(directory + 15 * 16 + 16, 0);
  std::memcpy(b.data(), "MSFT", 4);
  put32(b, 0x14, helpDll ? 0x101 : 0x1);
  put32(b, 0x20, typeInfos);
  // No GUID, help string, name, help file, custom data or help DLL.
  for (std::size_t field : {0x08, 0x24, 0x38, 0x3C, 0x40}) put32(b, field, 0xFFFFFFFF);
  if (helpDll) put32(b, 0x54, 0xFFFFFFFF);
  for (int i = 0; i < 15; ++i) put32(b, directory + i * 16, 0xFFFFFFFF);
  put32(b, directory, static_cast<std::uint32_t>(directory + 15 * 16));
  put32(b, directory + 4, 16);
  return b;
}

bool fits(const std::vector<std::uint8_t>& b) { return typeLibraryFitsItsFile(b.data(), b.size()); }

TEST(TypeLibraryFileCheck, AcceptsWholeLibrariesAndOtherFormats) {
  EXPECT_TRUE(fits(library(0, false)));
  EXPECT_TRUE(fits(library(0, true)));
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
  // Three type infos do not fit a type-info segment of 16 bytes.
  EXPECT_FALSE(fits(library(3, true)));
}

// A library that widl compiled (one dual interface with one method), whole and damaged inside its segments.
std::vector<std::uint8_t> widlLibrary() {
  std::ifstream in(VANTO_TYPE_LIBRARY_SAMPLE, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// Where segment i of the directory starts.
std::size_t segment(const std::vector<std::uint8_t>& b, int i) {
  const std::size_t directory = 0x54 + (get32(b, 0x14) & 0x100 ? 4 : 0) + 4 * get32(b, 0x20);
  return get32(b, directory + 16 * i);
}

TEST(TypeLibraryFileCheck, FollowsEveryOffsetOfARealLibrary) {
  const std::vector<std::uint8_t> good = widlLibrary();
  ASSERT_GT(good.size(), 0x200u);
  ASSERT_TRUE(fits(good));
  const std::size_t typeInfo = segment(good, 0), typeDescs = segment(good, 9), names = segment(good, 7);
  const std::size_t members = get32(good, typeInfo + 0x04);
  const std::size_t parameter = members + 4 + 0x18;  // the method's one parameter
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"type info name beyond the name table", typeInfo + 0x34, 0x7FF0},
      {"type info GUID beyond the GUID table", typeInfo + 0x2C, 0x1000},
      {"help string of the type info beyond the strings", typeInfo + 0x3C, 0x4000},
      {"members beyond the file", typeInfo + 0x04, 0x7FFFFFF0},
      {"more members than records", typeInfo + 0x18, 40},
      {"several bases for an interface", typeInfo + 0x4C, 0x00400002},
      {"interface that is its own base", typeInfo + 0x54, 0},
      {"type description that points at itself", typeDescs + 4, 0},
      {"type description of an unknown type", typeDescs, 0x40030FFF},
      {"parameter type beyond the type descriptions", parameter, 0x100},
      {"parameter name beyond the name table", parameter + 4, 0x5000},
      {"parameter default without default values", parameter + 8, 0x2A},
      {"last name longer than its table", names + 8, 0x00FF},
      {"custom data chain that loops", segment(good, 12) + 8, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b = good;
    put32(b, c.at, c.value);
    EXPECT_FALSE(fits(b)) << c.what;
  }
}

}  // namespace
}  // namespace vanto::registration
