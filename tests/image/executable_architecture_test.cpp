/*
 * Builds tiny executable images in memory and compares what the architecture reader makes of them
 * with a table of expected texts. image() lays out the few fields that matter, and the test bends
 * single bytes or cuts the end to reach the error paths. errorOf() turns a returned code and a
 * thrown Failure into the same kind of string, so good and bad images share one table. A last test
 * takes the path through a real file name.
 */
#include "image/executable_architecture.h"

#include <gtest/gtest.h>

#include <vector>

namespace vanto::image {
namespace {

// A minimal image: DOS header with e_lfanew, then signature, file header and the optional header's magic.
std::vector<std::uint8_t> image(std::uint32_t lfanew, const char* signature, std::uint16_t magic, size_t cut = 0) {
  // Ends right after the magic: lfanew 64 gives 64 + 4 + 20 + 2 = 90 bytes. lfanew must be at
  // least 64, or the signature would overwrite its own offset at bytes 60 to 63.
  std::vector<std::uint8_t> b(lfanew + 4 + 20 + 2, 0);
  b[0] = 'M';
  b[1] = 'Z';
  for (int i = 0; i < 4; ++i) b[60 + i] = static_cast<std::uint8_t>(lfanew >> (8 * i));
  for (int i = 0; i < 4; ++i) b[lfanew + i] = static_cast<std::uint8_t>(signature[i]);
  b[lfanew + 24] = static_cast<std::uint8_t>(magic);
  b[lfanew + 25] = static_cast<std::uint8_t>(magic >> 8);
  // Cutting 23 of 90 bytes leaves 67, three of the four signature bytes; cutting 1 leaves half of
  // the magic.
  if (cut) b.resize(b.size() - cut);
  return b;
}

std::string errorOf(const std::vector<std::uint8_t>& bytes) {
  try {
    return std::to_string(executableArchitectureOf(bytes.data(), bytes.size()));
  } catch (const platform::Failure& e) {
    return e.what();
  }
}

TEST(ExecutableArchitecture, CodesAndErrorTexts) {
  std::vector<std::uint8_t> noMz = image(128, "PE\0\0", 0x20B);
  noMz[0] = noMz[1] = 0;  // the first two bytes play no part
  std::vector<std::uint8_t> pastEnd = image(64, "PE\0\0", 0x10B);
  pastEnd[60] = 0x00;
  pastEnd[61] = 0x10;  // e_lfanew = 4096, beyond the end
  std::vector<std::uint8_t> negative = image(64, "PE\0\0", 0x10B);
  // Sets the top bit, so e_lfanew reads 0x80000040, which is negative as a signed 32-bit number.
  negative[63] = 0x80;
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* expected;
  } cases[] = {
      {image(64, "PE\0\0", 0x10B), "0"},
      {image(200, "PE\0\0", 0x20B), "1"},
      {noMz, "1"},
      {std::vector<std::uint8_t>(63, 0), "Unable to read IMAGE_DOS_HEADER."},
      {{}, "Unable to read IMAGE_DOS_HEADER."},
      {pastEnd, "Unable to determine signature from"},
      {negative, "Unable to determine signature from"},
      {image(64, "PE\0\0", 0x10B, 23), "Unable to determine signature from"},
      {image(64, "NE\0\0", 0x10B), "Inappropriate executable type"},
      {image(64, "PE\0\1", 0x10B), "Inappropriate executable type"},
      {image(64, "PE\0\0", 0x10B, 1), "Unable to read IMAGE_OPTIONAL_HEADER from"},
      {image(64, "PE\0\0", 0x107), "Unable to determine executable architecture type"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.bytes), c.expected);
}

TEST(ExecutableArchitecture, MissingFile) {
  try {
    readExecutableArchitecture(u"no such file.dll");
    // Reached only when nothing was thrown.
    FAIL();
  } catch (const platform::Failure& e) {
    EXPECT_STREQ(e.what(), "Unable to read open file");
  }
}

}  // namespace
}  // namespace vanto::image
