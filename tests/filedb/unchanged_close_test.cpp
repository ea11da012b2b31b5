// A session that changes nothing leaves its file alone: opened for writing, read or not, and closed in any of the
// ways a caller can end it, the file keeps its bytes and its time stamp, and no write, growth or sync reaches any
// file (counted through the fault seam). A session that changes a record still writes and syncs at close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using platform::faults::Point;
using testing::put;
using testing::readBytes;
using testing::ScratchPath;

enum class Ending { CloseCommitting, CloseDropping, Destructor };

struct UnchangedSession {
  const char* name;
  std::uint32_t mode;
  bool useLog;
  bool reads;  // fetches a record and walks all of them before the close
  Ending ending;
};

const UnchangedSession kSessions[] = {
    {"open existing, close(true)", OpenExisting, false, false, Ending::CloseCommitting},
    {"open existing, read, close(true)", OpenExisting, false, true, Ending::CloseCommitting},
    {"open existing, close(false)", OpenExisting, false, false, Ending::CloseDropping},
    {"open always, read, destructor", OpenAlways, false, true, Ending::Destructor},
    {"with log, read, close(true)", OpenExisting, true, true, Ending::CloseCommitting},
    {"with log, close(false)", OpenExisting, true, false, Ending::CloseDropping},
    {"with log, destructor", OpenExisting, true, false, Ending::Destructor},
};

// An hour before now in FILETIME units: a rewrite during the test cannot leave the same time stamp behind.
constexpr std::uint64_t kOneHour = 36000000000ull;

template <class T>
void makeFile(const std::u16string& path) {
  FileDB<T> db(512);
  ASSERT_TRUE(db.open(path, CreateNew, false));
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(put(db, "key" + std::to_string(i), std::string(std::size_t(i * 7), 'v')));
  ASSERT_TRUE(db.close(true));
}

std::uint64_t lastWrite(const std::u16string& path) {
  platform::FileTimes times;
  EXPECT_TRUE(platform::fileTimes(path, &times));
  return times.lastWrite;
}

void ageFile(const std::u16string& path) {
  ASSERT_TRUE(platform::setLastWriteTime(path, lastWrite(path) - kOneHour));
}

// Runs the session; the seam counts operations of the kind point from the open on, or, with a log (whose own
// temporary file the open sets up), from just after it. The count seen.
template <class T>
std::uint64_t runSession(const std::u16string& path, const UnchangedSession& s, Point point) {
  std::uint64_t seen = 0;
  {
    FileDB<T> db(512);
    if (!s.useLog) platform::faults::arm(point, 0);
    EXPECT_TRUE(db.open(path, s.mode, s.useLog)) << s.name;
    if (s.useLog) platform::faults::arm(point, 0);
    if (s.reads) {
      KeyData<T> k("key12", 5);
      EXPECT_TRUE(db.fetch(k)) << s.name;
      EXPECT_EQ(testing::allRecords(db).size(), 60u) << s.name;
    }
    if (s.ending == Ending::CloseCommitting) EXPECT_TRUE(db.close(true)) << s.name;
    if (s.ending == Ending::CloseDropping) EXPECT_TRUE(db.close(false)) << s.name;
    if (s.ending != Ending::Destructor) seen = platform::faults::seen();
  }
  if (s.ending == Ending::Destructor) seen = platform::faults::seen();
  platform::faults::disarm();
  return seen;
}

template <class T>
void checkUnchangedSessions() {
  ScratchPath file("file");
  makeFile<T>(file.path());
  const std::vector<std::uint8_t> bytes = readBytes(file.path());
  ASSERT_FALSE(bytes.empty());
  for (const UnchangedSession& s : kSessions) {
    for (Point point : {Point::Write, Point::Grow, Point::Sync}) {
      ageFile(file.path());
      const std::uint64_t stamp = lastWrite(file.path());
      EXPECT_EQ(runSession<T>(file.path(), s, point), 0u) << s.name << ", operation kind " << int(point);
      EXPECT_EQ(lastWrite(file.path()), stamp) << s.name;
      EXPECT_TRUE(readBytes(file.path()) == bytes) << s.name;
    }
  }
}

TEST(UnchangedClose, LeavesBytesTimeStampAndDiskAlone32) { checkUnchangedSessions<std::uint32_t>(); }
TEST(UnchangedClose, LeavesBytesTimeStampAndDiskAlone64) { checkUnchangedSessions<std::uint64_t>(); }

// The other side: a change, even one that stores the value a record already has, or one made through the log,
// is written and synced at close as before.
template <class T>
void checkChangedSessions() {
  ScratchPath file("file");
  makeFile<T>(file.path());
  for (bool useLog : {false, true}) {
    ageFile(file.path());
    const std::uint64_t stamp = lastWrite(file.path());
    FileDB<T> db(512);
    ASSERT_TRUE(db.open(file.path(), OpenExisting, useLog));
    ASSERT_TRUE(put(db, "key12", std::string(84, 'v')));
    platform::faults::arm(Point::Sync, 0);
    EXPECT_TRUE(db.close(true));
    EXPECT_GT(platform::faults::seen(), 0u) << "log " << useLog;
    platform::faults::disarm();
    EXPECT_NE(lastWrite(file.path()), stamp) << "log " << useLog;
    EXPECT_EQ(testing::findingsOf<T>(file.path()), "");
  }
}

TEST(UnchangedClose, ChangedSessionStillSyncs32) { checkChangedSessions<std::uint32_t>(); }
TEST(UnchangedClose, ChangedSessionStillSyncs64) { checkChangedSessions<std::uint64_t>(); }

}  // namespace
}  // namespace vanto::filedb
