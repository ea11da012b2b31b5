// platform::File on the real file system: positioned reads and writes at and beyond the end, creation rules,
// access and sharing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "scratch_folder.h"

namespace vanto::platform {
namespace {

using vanto::testing::ScratchFolder;

// A failed read and a read at the end both come back as "", so callers that must tell them apart
// pass ok. The '?' filling and the start value 12345 expose a readAt that reports success without
// setting its count: the result would then be 12345 characters long and match no expectation.
std::string readBack(const File& f, std::uint64_t offset, std::size_t size, bool* ok = nullptr) {
  std::string out(size, '?');
  std::size_t got = 12345;
  const bool done = f.readAt(offset, out.data(), size, &got);
  if (ok) *ok = done;
  out.resize(done ? got : 0);
  return out;
}

TEST(File, ReadsAtAndBeyondTheEndAreShortNotFailures) {
  ScratchFolder folder;
  File f;
  ASSERT_TRUE(f.open(folder.write(u"five", "hello"), FileAccess::Read, FileCreation::OpenExisting));
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    const char* expected;
  };
  // The file holds five bytes, so ten bytes asked for at offset 3 yield just "lo". Offset 5 is
  // exactly the end, 6 lies past it, and 2^40 does not fit in 32 bits, so an offset cut to that
  // width would become 0 and return "hello".
  const Case cases[] = {{0, 5, "hello"}, {3, 10, "lo"}, {5, 4, ""}, {6, 4, ""}, {std::uint64_t(1) << 40, 8, ""}};
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(readBack(f, c.offset, c.size, &ok), c.expected) << "at " << c.offset;
    EXPECT_TRUE(ok) << "at " << c.offset;
  }
  std::uint64_t size = 0;
  ASSERT_TRUE(f.size(&size));
  EXPECT_EQ(size, 5u);
}

// A scattered read fills its pieces in turn with the bytes that one read of their total size gives: empty pieces
// and pieces past the end of the file too, and more pieces than one system call takes.
TEST(File, ScatteredReadsFillThePiecesInTurn) {
  ScratchFolder folder;
  std::string content;
  for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + i % 26);
  File f;
  ASSERT_TRUE(f.open(folder.write(u"letters", content), FileAccess::Read, FileCreation::OpenExisting));
  struct Case {
    std::uint64_t offset;
    std::vector<std::size_t> sizes;
  };
  std::vector<std::size_t> many(File::kScatterPieces + 40, 3);
  many[7] = 0;
  const Case cases[] = {{0, {1, 2, 3}}, {5, {0, 10, 0, 1}}, {2990, {4, 4, 4}}, {3000, {2}}, {100, many}};
  for (const Case& c : cases) {
    std::size_t total = 0;
    for (std::size_t n : c.sizes) total += n;
    std::string joined(total, '?');
    std::vector<File::ReadPiece> pieces;
    std::size_t at = 0;
    for (std::size_t n : c.sizes) {
      pieces.push_back({joined.data() + at, n});
      at += n;
    }
    std::size_t got = 12345;
    ASSERT_TRUE(f.readScattered(c.offset, pieces.data(), pieces.size(), &got)) << "at " << c.offset;
    const std::string expected = readBack(f, c.offset, total);
    EXPECT_EQ(got, expected.size()) << "at " << c.offset;
    EXPECT_EQ(joined.substr(0, got), expected) << "at " << c.offset;
  }
}

TEST(File, WritesBeyondTheEndGrowTheFileWithZeros) {
  ScratchFolder folder;
  File f;
  ASSERT_TRUE(f.open(folder / u"grow", FileAccess::ReadWrite, FileCreation::CreateNew));
  ASSERT_TRUE(f.writeAt(0, "ab", 2));
  // The file is two bytes long here, so writing one byte at offset 6 leaves a gap at offsets 2 to
  // 5 and makes the length 7.
  ASSERT_TRUE(f.writeAt(6, "Z", 1));
  std::uint64_t size = 0;
  ASSERT_TRUE(f.size(&size));
  EXPECT_EQ(size, 7u);
  // The explicit length is needed because a plain literal would end at its first NUL and compare
  // as "ab".
  EXPECT_EQ(readBack(f, 0, 16), std::string("ab\0\0\0\0Z", 7));
  ASSERT_TRUE(f.writeAt(1, "xyz", 3));  // an overwrite across the old hole
  EXPECT_EQ(readBack(f, 0, 16), std::string("axyz\0\0Z", 7));
  ASSERT_TRUE(f.resize(3));
  EXPECT_EQ(readBack(f, 0, 16), "axy");
  // Offset 3 held 'z' before the cut to three bytes. Growing again must show zeros there, not the
  // old byte.
  ASSERT_TRUE(f.resize(5));
  EXPECT_EQ(readBack(f, 0, 16), std::string("axy\0\0", 5));
}

TEST(File, ExtendGrowsTheFileByItsBytesAndAFailedOneLeavesTheLengthItFound) {
  ScratchFolder folder;
  File f;
  ASSERT_TRUE(f.open(folder / u"extend", FileAccess::ReadWrite, FileCreation::CreateNew));
  // Each extend is given the current length as its offset: 0, then 3, then 3 + 70000 = 70003,
  // which ends at 70004 bytes.
  ASSERT_TRUE(f.extend(0, "abc", 3));
  ASSERT_TRUE(f.extend(3, nullptr, 70000));  // zeros, more than one piece of them
  ASSERT_TRUE(f.extend(70003, "Z", 1));
  std::uint64_t size = 0;
  ASSERT_TRUE(f.size(&size));
  EXPECT_EQ(size, 70004u);
  EXPECT_EQ(readBack(f, 0, 4), std::string("abc\0", 4));
  // Offsets 69999 to 70002 are the last four zeros and 70003 is the "Z", so a request for 16 bytes
  // returns 5.
  EXPECT_EQ(readBack(f, 69999, 16), std::string("\0\0\0\0Z", 5));
#if !defined(_WIN32)
  // A device that takes only part of the bytes: the file size limit lets the write through up to 100000 bytes.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error instead.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards. From
  // offset 70004 there is room for 29996 of the 65536 bytes, so the write can start but not
  // finish.
  limited.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string big(65536, 'x');
  // The result is kept and checked later, so that the limit and the signal handler are restored
  // before an assertion can leave the test.
  const bool grew = f.extend(70004, big.data(), big.size());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(grew);
  ASSERT_TRUE(f.size(&size));
  EXPECT_EQ(size, 70004u);
  EXPECT_EQ(readBack(f, 69999, 16), std::string("\0\0\0\0Z", 5));
#endif
}

TEST(File, CreationRules) {
  ScratchFolder folder;
  const std::u16string existing = folder.write(u"existing", "content");
  const std::u16string missing = folder / u"missing";
  File f;
  EXPECT_FALSE(f.open(missing, FileAccess::Read, FileCreation::OpenExisting));
  EXPECT_EQ(lastError(), errorFileNotFound());
  EXPECT_FALSE(f.isOpen());
  EXPECT_FALSE(f.open(existing, FileAccess::ReadWrite, FileCreation::CreateNew));
  EXPECT_EQ(lastError(), errorFileExists());

  ASSERT_TRUE(f.open(existing, FileAccess::ReadWrite, FileCreation::OpenAlways));
  EXPECT_EQ(readBack(f, 0, 16), "content");  // kept
  // This open is made while f still holds the file from the open before, so a File can be reopened
  // without a close.
  ASSERT_TRUE(f.open(existing, FileAccess::ReadWrite, FileCreation::CreateAlways));
  EXPECT_EQ(readBack(f, 0, 16), "");  // truncated
  f.close();
  ASSERT_TRUE(f.open(missing, FileAccess::ReadWrite, FileCreation::OpenAlways));
  EXPECT_TRUE(pathExists(missing));

  // A folder is never opened as a file.
  EXPECT_FALSE(f.open(folder.makeFolder(u"sub"), FileAccess::Read, FileCreation::OpenExisting));
  // f held the file "missing" until this attempt, so a failed open also gives up what was open
  // before.
  EXPECT_FALSE(f.isOpen());
}

TEST(File, AccessLimitsWhatTheHolderMayDo) {
  ScratchFolder folder;
  const std::u16string path = folder.write(u"f", "data");
  File reader, writer;
  ASSERT_TRUE(reader.open(path, FileAccess::Read, FileCreation::OpenExisting));
  EXPECT_FALSE(reader.writeAt(0, "X", 1));
  EXPECT_FALSE(reader.resize(0));
  ASSERT_TRUE(writer.open(path, FileAccess::Write, FileCreation::OpenExisting));
  // Starting from true makes sure that the false checked below was really set by the read.
  bool ok = true;
  readBack(writer, 0, 4, &ok);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(writer.writeAt(0, "D", 1));
  EXPECT_EQ(readBack(reader, 0, 8), "Data");  // one file, seen through both
}

TEST(File, DenyWriteLetsOthersReadButNotWrite) {
  ScratchFolder folder;
  const std::u16string path = folder.write(u"f", "data");
  File holder, other;
  ASSERT_TRUE(holder.open(path, FileAccess::ReadWrite, FileCreation::OpenExisting, FileSharing::DenyWrite));
  EXPECT_TRUE(other.open(path, FileAccess::Read, FileCreation::OpenExisting));
  other.close();
#ifdef _WIN32
  // Only Windows keeps other writers out; POSIX systems have no mandatory sharing modes.
  EXPECT_FALSE(other.open(path, FileAccess::ReadWrite, FileCreation::OpenExisting));
  // Once the holder is gone the same open succeeds, so the refusal came from its sharing mode and
  // not from the file.
  holder.close();
  EXPECT_TRUE(other.open(path, FileAccess::ReadWrite, FileCreation::OpenExisting));
#endif
}

TEST(File, MovingHandsOverTheOpenFileAndLastWriteTimeMatchesTheFolderView) {
  ScratchFolder folder;
  const std::u16string path = folder.write(u"f", "data");
  File first;
  ASSERT_TRUE(first.open(path, FileAccess::Read, FileCreation::OpenExisting));
  File second(std::move(first));
  EXPECT_FALSE(first.isOpen());
  ASSERT_TRUE(second.isOpen());
  EXPECT_EQ(readBack(second, 0, 8), "data");
  std::uint64_t written = 0;
  ASSERT_TRUE(second.lastWriteTime(&written));
  FileTimes times;
  ASSERT_TRUE(fileTimes(path, &times));
  EXPECT_EQ(written, times.lastWrite);
  // The bound is 1970 in 100-nanosecond steps since 1601. A time counted in seconds, or from 1970,
  // would fall below it.
  EXPECT_GT(written, 116444736000000000ULL);  // after 1970
}

}  // namespace
}  // namespace vanto::platform
