// Sharing of one file between openers: whoever holds it keeps every other opener out (a writer: all of them, a
// reader: writers), also through a reorganisation; a refused opener gets 1006 and changes nothing, also when it
// finds the journal of a writer that died; and a commit whose reorganisation fails says so only when the object
// no longer has its file. (The load test runs the same between processes: load_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "filedb/journal.h"
#include "platform/fault_injection.h"
#include "platform/file_hold.h"
#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::put;
using testing::readBytes;
using testing::ScratchPath;

template <class T>
class Sharing : public ::testing::Test {};

TYPED_TEST_SUITE(Sharing, Variants);

template <class T>
std::map<std::string, std::string> fill(FileDB<T>& db, int records, std::size_t valueSize) {
  std::map<std::string, std::string> all;
  for (int i = 0; i < records; ++i) {
    const std::string k = "record" + std::to_string(i);
    const std::string v(valueSize, char('a' + i % 26));
    EXPECT_TRUE(put(db, k, v));
    all[k] = v;
  }
  return all;
}

TYPED_TEST(Sharing, AHeldFileRefusesTheOpenersItMustAndStaysAsItWas) {
  using T = TypeParam;
  struct Case {
    const char* holder;
    std::uint32_t holderMode;
    bool holderLog;
    std::uint32_t mode;
    bool admitted;
  };
  const Case cases[] = {
      {"writer with a log", OpenExisting, true, ReadOnly, false},
      {"writer with a log", OpenExisting, true, OpenExisting, false},
      {"writer with a log", OpenExisting, true, OpenAlways, false},
      {"writer with a log", OpenExisting, true, CreateAlways, false},  // and it must not empty the file
      {"writer with a log", OpenExisting, true, CreateNew, false},
      {"writer", OpenAlways, false, ReadOnly, false},
      {"writer", OpenAlways, false, CreateAlways, false},
      {"reader", ReadOnly, false, ReadOnly, true},
      {"reader", ReadOnly, false, OpenExisting, false},
      {"reader", ReadOnly, false, CreateAlways, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.holder) + ", second opener in mode " + std::to_string(c.mode));
    ScratchPath path("held");
    {
      FileDB<T> setUp(512);
      ASSERT_TRUE(setUp.open(path.path(), CreateNew, false));
      fill(setUp, 50, 40);
      ASSERT_TRUE(setUp.close(true));
    }
    const std::vector<std::uint8_t> before = readBytes(path.path());
    FileDB<T> holder(512);
    ASSERT_TRUE(holder.open(path.path(), c.holderMode, c.holderLog));
    FileDB<T> second(512);
    EXPECT_EQ(second.open(path.path(), c.mode, false), c.admitted);
    if (c.admitted) {
      EXPECT_TRUE(second.close(false));
    } else {
      EXPECT_EQ(second.errorCode(), OpenFailed);
    }
    EXPECT_EQ(readBytes(path.path()), before);
    ASSERT_TRUE(holder.close(false));
  }
}

// Another opener tries the path all the time (here from a thread: a hold keeps out every other opener, also one
// of the same process) while the writer reorganises again and again, on request and at commits: it never gets in.
TYPED_TEST(Sharing, NoOtherOpenerGetsInWhileTheFileIsReorganised) {
  using T = TypeParam;
  ScratchPath path("reorganised");
  FileDB<T> db(512);
  ASSERT_TRUE(db.open(path.path(), CreateNew, true));
  ASSERT_TRUE(db.setOption(ReorganizeRatio, 2));
  std::atomic<bool> stop{false};
  std::atomic<unsigned> admitted{0}, tries{0};
  struct Opener {
    std::thread thread;
    std::atomic<bool>& stop;
    ~Opener() {  // also when an assertion ends the test early
      stop = true;
      thread.join();
    }
  } opener{std::thread([&] {
             while (!stop) {
               platform::File f;
               const platform::FileAccess access =
                   tries % 2 ? platform::FileAccess::Read : platform::FileAccess::ReadWrite;
               if (platform::FileHold::open(&f, path.path(), access, platform::FileCreation::OpenExisting))
                 ++admitted;
               ++tries;
             }
           }),
           stop};
  std::map<std::string, std::string> expected;
  const std::uint32_t start = db.generation();
  for (int round = 0; round < 40; ++round) {
    expected = fill(db, 120, 600);  // some 100 KB: more than 200 blocks
    ASSERT_TRUE(db.commit());
    for (int i = 0; i < 110; ++i) {
      const std::string k = "record" + std::to_string(i);
      KeyData<T> key(k.data(), std::uint32_t(k.size()));
      ASSERT_TRUE(db.remove(key));
      expected.erase(k);
    }
    ASSERT_TRUE(db.commit());  // mostly free now: reorganised by itself
    ASSERT_TRUE(db.isOpen());
    if (round % 4 == 0) {
      ASSERT_TRUE(db.reorganize());
    }
  }
  stop = true;
  EXPECT_GT(db.generation() - start, 40u) << "the commits reorganised the file";
  EXPECT_GT(tries.load(), 0u);
  EXPECT_EQ(admitted.load(), 0u);
  EXPECT_EQ(testing::allRecords(db), expected);
  ASSERT_TRUE(db.close(false));
  EXPECT_EQ(testing::findingsOf<T>(path.path()), "");
}

// A journal left beside the file by a writer that died, found by a reader while another process holds the file
// (here: readers that found it too): the reader is refused as by any holder, and the first opener that can
// recovers the file.
TYPED_TEST(Sharing, AReaderThatFindsADeadWritersJournalWhileTheFileIsHeldIsRefused) {
  using T = TypeParam;
  ScratchPath path("dead");
  ScratchPath live("live");
  std::map<std::string, std::string> committed;
  {
    // A writer's file and journal as it leaves them when it dies after a commit: copied while it has them open.
    FileDB<T> writer(512);
    ASSERT_TRUE(writer.open(live.path(), CreateNew, true));
    committed = fill(writer, 30, 100);
    ASSERT_TRUE(writer.commit());
    ASSERT_TRUE(platform::pathExists(Journal::pathFor(live.path())));
    ASSERT_TRUE(testing::writeBytes(path.path(), readBytes(live.path())));
    ASSERT_TRUE(testing::writeBytes(Journal::pathFor(path.path()), readBytes(Journal::pathFor(live.path()))));
    ASSERT_TRUE(writer.close(false));
  }
  {
    platform::File otherReader;
    ASSERT_TRUE(platform::FileHold::open(&otherReader, path.path(), platform::FileAccess::Read,
                                         platform::FileCreation::OpenExisting));
    FileDB<T> reader(512);
    EXPECT_FALSE(reader.open(path.path(), ReadOnly, false));
    EXPECT_EQ(reader.errorCode(), OpenFailed);
    EXPECT_TRUE(platform::pathExists(Journal::pathFor(path.path()))) << "nobody could recover it yet";
  }
  FileDB<T> reader(512);
  ASSERT_TRUE(reader.open(path.path(), ReadOnly, false));
  EXPECT_FALSE(platform::pathExists(Journal::pathFor(path.path())));
  EXPECT_EQ(testing::allRecords(reader), committed);
  ASSERT_TRUE(reader.close(false));
}

// A commit returns success only when the object is still open on a sound file that holds it: an automatic
// reorganisation whose replacement fails leaves the old file, held and open again, with the commit in it.
TYPED_TEST(Sharing, ACommitWhoseReorganisationFailsKeepsTheFileOpenWithTheCommit) {
  using T = TypeParam;
  ScratchPath path("failing");
  FileDB<T> db(512);
  ASSERT_TRUE(db.open(path.path(), CreateNew, true));
  std::map<std::string, std::string> expected = fill(db, 150, 600);
  ASSERT_TRUE(db.commit());
  ASSERT_TRUE(db.setOption(ReorganizeRatio, 2));
  for (int i = 0; i < 140; ++i) {
    const std::string k = "record" + std::to_string(i);
    KeyData<T> key(k.data(), std::uint32_t(k.size()));
    ASSERT_TRUE(db.remove(key));
    expected.erase(k);
  }
  const T sizeBefore = db.fileSize();
  platform::faults::arm(platform::faults::Point::Rename, 1);
  EXPECT_TRUE(db.commit());
  const std::uint64_t renames = platform::faults::seen();
  platform::faults::disarm();
  EXPECT_EQ(renames, 1u) << "the commit tried to reorganise";
  ASSERT_TRUE(db.isOpen());
  EXPECT_EQ(db.fileSize(), sizeBefore);
  EXPECT_EQ(testing::allRecords(db), expected);
  FileDB<T> other(512);
  EXPECT_FALSE(other.open(path.path(), ReadOnly, false)) << "still held";
  ASSERT_TRUE(db.close(true));
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  EXPECT_EQ(testing::allRecords(db), expected);
  ASSERT_TRUE(db.close(false));
}

}  // namespace
}  // namespace vanto::filedb
