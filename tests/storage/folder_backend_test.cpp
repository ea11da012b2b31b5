// The folder backend on the real file system (Win32 under Wine, POSIX natively), and the generic move, copy
// and stream copy that it inherits.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "storage/fs_storage.h"
#include "storage/stream_pump.h"
#include "storage_test_support.h"

namespace vanto::storage::testing {
namespace {

// Each test works in a scratch folder of its own. put and contents reach the files through the
// test helpers and not through the storage under test, so what the backend did is checked against
// the disk itself.
class FolderBackend : public ::testing::Test {
 protected:
  // Every call builds a new storage object on the same folder. The access passed here decides
  // whether that object may create sub-storages; it defaults to reading and writing.
  std::unique_ptr<IBaseStorage> root(std::uint32_t access = kGenericRead | kGenericWrite) {
    return std::make_unique<IFSStorage>(scratch.path(), access);
  }
  // A failed ASSERT_TRUE in here leaves only put and not the calling test, which then goes on
  // without the file.
  void put(const std::u16string& relative, const std::string& text) {
    ASSERT_TRUE(writeFileBytes(scratch.path() + u"/" + relative, bytesOf(text)));
  }
  std::string contents(const std::u16string& relative) {
    auto b = readFileBytes(scratch.path() + u"/" + relative);
    return std::string(b.begin(), b.end());
  }
  ScratchFolder scratch;
};

// The listing alone, without reading the streams.
Seen snapshotNames(IBaseStorage* storage) {
  // A storage that cannot be listed gives the same empty result as an empty folder, so callers
  // check for the names they expect.
  Seen seen;
  std::unique_ptr<IBaseEnumStorages> e;
  if (storage->EnumElements(&e) != kOk) return seen;
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t size = 0;
  // The end of a listing is itself reported as a failure, so the first result other than kOk ends
  // the loop, whether it is the end or an error.
  while (e->Next(name, &isStream, &size) == kOk) {
    Seen& child = seen.children[name];
    child.isStream = isStream != 0;
    child.listedSize = size;
  }
  return seen;
}

std::string readAll(IBaseStream* s) {
  std::string out;
  // The small buffer makes longer contents take several reads. The loop has to test got as well as
  // the result, because a read at the end succeeds with nothing read; a failing read ends it too
  // and gives back what came before.
  char buffer[100];
  std::uint64_t got = 0;
  while (s->Read(buffer, sizeof buffer, &got) == kOk && got > 0) out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

TEST_F(FolderBackend, ElementPathsAlwaysUseTheForwardSlash) {
  // Only the composing of the path is tested, so the folder need not exist. The backslash inside
  // the given root stays as it is; just the separator added before the element name is a forward
  // slash.
  IFSStorage s(u"D:\\proj", kGenericRead);
  EXPECT_EQ(s.elementPath(u"VantoVersion"), u"D:\\proj/VantoVersion");
  EXPECT_TRUE(s.HasLargeOffsets());
}

TEST_F(FolderBackend, ModesMapToAccessRights) {
  // What a stream opened with each mode lets its holder do, on the real file: a stream opened for reading
  // refuses writes and leaves the file as it was, one opened for writing alone refuses reads.
  struct Case {
    std::uint32_t mode;
    bool reads, writes;
  };
  // The two lowest bits decide: neither set gives reading (0x10, 0x20), 0x1 alone gives writing
  // only (0x11), and 0x2 gives both (0x12, 0x1012), also when 0x1 is set beside it (0x3). The
  // higher bits in these cases change nothing about the access.
  const Case cases[] = {{0x10, true, false}, {0x11, false, true},  {0x12, true, true},
                        {0x1012, true, true}, {0x3, true, true} /* bit 0x2 wins */, {0x20, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    // Written anew for each case, since a case that may write leaves "new" behind.
    put(u"S", "old");
    auto r = root();
    std::unique_ptr<IBaseStream> s;
    ASSERT_EQ(r->OpenStream(u"S", c.mode, &s), kOk);
    char byte = 0;
    // The counts start at 99 so that a call that returns kOk without setting its count is not
    // taken for a success.
    std::uint64_t got = 99, written = 99;
    EXPECT_EQ(s->Read(&byte, 1, &got) == kOk && got == 1, c.reads);
    // In the readable modes the read above has moved the position to 1. Without going back, the
    // write would leave "onew" instead of "new".
    ASSERT_EQ(s->Seek(0, kSeekSet), kOk);
    EXPECT_EQ(s->Write("new", 3, &written) == kOk && written == 3, c.writes);
    // The stream is closed before the file is read back by other means.
    s.reset();
    EXPECT_EQ(contents(u"S"), c.writes ? "new" : "old");
  }
  // A sub-storage keeps the access of its mode: only one opened with write access may create.
  ASSERT_TRUE(platform::createDirectory(scratch.path() + u"/D"));
  for (const Case& c : cases) {
    SCOPED_TRACE("storage mode " + std::to_string(c.mode));
    std::unique_ptr<IBaseStorage> sub, created;
    // The root is a temporary that is gone after this statement, so the sub-storage must work
    // without the object that opened it.
    ASSERT_EQ(root()->OpenStorage(u"D", c.mode, &sub), kOk);
    EXPECT_EQ(sub->CreateStorage(u"N", kModeReadWriteShared, &created) == kOk, c.writes);
    // An existing name cannot be created again, so N has to go before the next case that may
    // write. Where nothing was created there is nothing to remove, and the result is ignored.
    platform::removeDirectory(scratch.path() + u"/D/N");
  }
}

TEST_F(FolderBackend, StreamsReadWriteSeekAndReportSizes) {
  put(u"VantoVersion", "3.5\nunicode\n");
  auto r = root();
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(r->OpenStream(u"VantoVersion", kModeRead, &s), kOk);
  std::uint64_t size = 0, at = 0, got = 99;
  EXPECT_EQ(s->GetSize(&size), kOk);
  // "3.5" with its line end is 4 bytes and "unicode" with its own is 8, together 12.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(readAll(s.get()), "3.5\nunicode\n");
  char byte;
  EXPECT_EQ(s->Read(&byte, 1, &got), kOk);  // at the end: success, nothing read
  EXPECT_EQ(got, 0u);
  // 8 bytes back from the end at 12 is position 4, the start of "unicode"; the step of 2 further
  // down leads to 6, from where "icode" and the line end remain.
  EXPECT_EQ(s->Seek(-8, kSeekEnd), kOk);
  EXPECT_EQ(s->Tell(&at), kOk);
  EXPECT_EQ(at, 4u);
  EXPECT_EQ(s->Seek(2, kSeekCur), kOk);
  EXPECT_EQ(readAll(s.get()), "icode\n");
  EXPECT_EQ(s->Seek(-1, kSeekSet), kFail);  // before the start
  // Opened for reading: writing fails.
  EXPECT_EQ(s->Write("x", 1, &got), kFail);
  EXPECT_EQ(got, 0u);
  s.reset();

  std::unique_ptr<IBaseStream> missing;
  EXPECT_EQ(r->OpenStream(u"Missing", kModeRead, &missing), kFail);
  EXPECT_EQ(missing, nullptr);
  platform::createDirectory(scratch.path() + u"/Dir");
  EXPECT_EQ(r->OpenStream(u"Dir", kModeRead, &missing), kFail);  // a directory is no stream
}

TEST_F(FolderBackend, CreateStreamEmptiesAnExistingFile) {
  // Longer than what is written next: if the file were merely overwritten, it would read "new
  // contents" afterwards.
  put(u"S", "old contents");
  auto r = root();
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(r->CreateStream(u"S", kModeWrite, &s), kOk);
  std::uint64_t n = 0;
  EXPECT_EQ(s->Write("new", 3, &n), kOk);
  EXPECT_EQ(n, 3u);
  s.reset();
  EXPECT_EQ(contents(u"S"), "new");
}

TEST_F(FolderBackend, SizesAreReportedInTheirLow32Bits) {
  {
    // A sparse file of 5 GiB: nothing is written but the length.
    vanto::platform::File f;
    ASSERT_TRUE(f.open(scratch.path() + u"/Huge", vanto::platform::FileAccess::ReadWrite,
                       vanto::platform::FileCreation::CreateAlways));
    ASSERT_TRUE(f.resize(5ULL << 30));
  }
  auto r = root(kGenericRead);
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(r->OpenStream(u"Huge", kModeRead, &s), kOk);
  std::uint64_t size = 0, at = 0;
  EXPECT_EQ(s->GetSize(&size), kOk);
  // 5 GiB is 4 GiB + 1 GiB, and the 4 GiB lie above the low 32 bits, so 1 GiB is reported.
  EXPECT_EQ(size, 1ULL << 30);
  EXPECT_EQ(s->Seek((4ULL << 30) + 7, kSeekSet), kOk);  // seeking takes the full 64-bit offset
  EXPECT_EQ(s->Tell(&at), kOk);
  // The position is 4 GiB + 7, of which Tell gives the low 32 bits, 7. Seek and Tell are therefore
  // not symmetric beyond 4 GiB.
  EXPECT_EQ(at, 7u);
  s.reset();
  // Listing the names alone avoids reading the 5 GiB of the stream.
  Seen seen = snapshotNames(r.get());
  EXPECT_EQ(seen.children[u"Huge"].listedSize, 1ULL << 30);
}

TEST_F(FolderBackend, TimesAreSecondsSince1970) {
  put(u"T", "x");
  ASSERT_TRUE(platform::pathExists(scratch.path() + u"/T"));
  auto r = root();
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(r->OpenStream(u"T", kModeRead, &s), kOk);
  std::int64_t t = 0;
  ASSERT_EQ(s->GetTime(&t), kOk);
  platform::FileTimes times;
  ASSERT_TRUE(platform::fileTimes(scratch.path() + u"/T", &times));
  EXPECT_EQ(t, unixSecondsFromFileTime(times.lastWrite));
  s.reset();
  ASSERT_TRUE(setLastWriteTime(scratch.path() + u"/T", 86400));  // 1970-01-02 00:00:00 UTC
  ASSERT_EQ(r->OpenStream(u"T", kModeRead, &s), kOk);
  ASSERT_EQ(s->GetTime(&t), kOk);
  EXPECT_EQ(t, 86400);
  // File times count steps of 100 ns from 1601, and 116444736000000000 of them lead to the start
  // of 1970. With 10000000 steps to the second, 86400 seconds more is exactly one day.
  EXPECT_EQ(unixSecondsFromFileTime(116444736000000000ULL + 86400ULL * 10000000ULL), 86400);
  // 9999999 steps are one short of a full second: the fraction is dropped, not rounded up.
  EXPECT_EQ(unixSecondsFromFileTime(116444736000000000ULL + 86400ULL * 10000000ULL + 9999999ULL), 86400);
}

TEST_F(FolderBackend, ListingSkipsDotEntriesAndEndsWithFailure) {
  auto r = root();
  {
    std::unique_ptr<IBaseEnumStorages> e;
    ASSERT_EQ(r->EnumElements(&e), kOk);
    char16_t name[kEnumNameCapacity];
    std::uint8_t isStream = 0;
    std::uint64_t size = 0;
    EXPECT_EQ(e->Next(name, &isStream, &size), kFail);  // empty folder
    // Asking again after the end fails again; the enumeration does not start over.
    EXPECT_EQ(e->Next(name, &isStream, &size), kFail);
  }
  // Names that merely begin with dots are ordinary elements. Skipping by the first character would
  // lose this file and the next; only the entries for the folder itself and its parent may be left
  // out.
  put(u".x", "12345");
  put(u"..x", "");  // Windows cannot name a file "...": trailing dots go
  platform::createDirectory(scratch.path() + u"/Sub");
  Seen seen = snapshot(r.get());
  ASSERT_EQ(seen.children.size(), 3u);
  EXPECT_TRUE(seen.children[u".x"].isStream);
  EXPECT_EQ(seen.children[u".x"].listedSize, 5u);
  EXPECT_TRUE(seen.children[u"..x"].isStream);
  EXPECT_FALSE(seen.children[u"Sub"].isStream);
}

TEST_F(FolderBackend, StoragesOpenCreateAndDestroy) {
  platform::createDirectory(scratch.path() + u"/A");
  put(u"A/f", "f");
  auto readOnly = root(kGenericRead);
  std::unique_ptr<IBaseStorage> sub;
  EXPECT_EQ(readOnly->CreateStorage(u"New", kModeReadWriteShared, &sub), kFail);  // read access only
  EXPECT_FALSE(platform::pathExists(scratch.path() + u"/New"));
  EXPECT_EQ(readOnly->OpenStorage(u"A/f", kModeRead, &sub), kFail);
  EXPECT_EQ(readOnly->OpenStorage(u"Missing", kModeRead, &sub), kFail);
  // The root has read access only, yet the sub-storage opened from it with a writing mode may
  // create. The access comes from the mode of the call and is not limited by the parent's.
  ASSERT_EQ(readOnly->OpenStorage(u"A", kModeReadWriteShared, &sub), kOk);
  std::unique_ptr<IBaseStorage> created;
  ASSERT_EQ(sub->CreateStorage(u"B", kModeReadWriteShared, &created), kOk);  // opened with 0x2: may create
  EXPECT_TRUE(platform::isDirectory(scratch.path() + u"/A/B"));
  EXPECT_EQ(sub->CreateStorage(u"B", kModeReadWriteShared, &created), kFail);  // exists
  created.reset();
  sub.reset();

  // Commit succeeds even on a storage with read access alone, while Revert fails: a folder cannot
  // be rolled back.
  EXPECT_EQ(readOnly->Commit(), kOk);
  EXPECT_EQ(readOnly->Revert(), kFail);

  // A tree of files and folders goes as a whole.
  put(u"A/B/g", "g");
  platform::createDirectory(scratch.path() + u"/A/B/C");
  put(u"A/B/C/h", "h");
  auto rw = root();
  // A still holds f and the folder B with g and C/h, so removing it has to go down through every
  // level before the folder itself can go.
  EXPECT_EQ(rw->DestroyElement(u"A"), kOk);
  EXPECT_FALSE(platform::pathExists(scratch.path() + u"/A"));
  EXPECT_EQ(rw->DestroyElement(u"A"), kFail);
  put(u"file", "x");
  EXPECT_EQ(rw->DestroyElement(u"file"), kOk);
  EXPECT_FALSE(platform::pathExists(scratch.path() + u"/file"));
}

TEST_F(FolderBackend, MoveRenamesAndCopyCopies) {
  platform::createDirectory(scratch.path() + u"/Src");
  platform::createDirectory(scratch.path() + u"/Dst");
  put(u"Src/s", "stream bytes");
  IFSStorage src(scratch.path() + u"/Src", kGenericRead | kGenericWrite);
  IFSStorage dst(scratch.path() + u"/Dst", kGenericRead | kGenericWrite);
  // The last argument chooses between the two operations: 1 copies and keeps the source, 0 moves
  // and removes it.
  EXPECT_EQ(src.MoveElementTo(u"s", &dst, u"copied", 1), kOk);
  EXPECT_EQ(contents(u"Src/s"), "stream bytes");
  EXPECT_EQ(contents(u"Dst/copied"), "stream bytes");
  EXPECT_EQ(src.MoveElementTo(u"s", &dst, u"moved", 0), kOk);
  EXPECT_FALSE(platform::pathExists(scratch.path() + u"/Src/s"));
  EXPECT_EQ(contents(u"Dst/moved"), "stream bytes");
  // The system refuses to rename onto an existing name.
  put(u"Src/t", "t");
  // A refused move must leave both sides as they were: the source is still there and the
  // destination keeps its bytes.
  EXPECT_EQ(src.MoveElementTo(u"t", &dst, u"moved", 0), kFail);
  EXPECT_EQ(contents(u"Src/t"), "t");
  EXPECT_EQ(contents(u"Dst/moved"), "stream bytes");
}

// --- the generic implementations ----------------------------------------------------------------------------

// A stream in memory that records each Read and Write, to watch the generic stream copy at work.
class RecordingStream : public IBaseStream {
 public:
  // With a size, the stream is a source filled with a repeating pattern; without one, it is an
  // empty target. The write limit is the total size that data may reach, not the size of a single
  // write.
  explicit RecordingStream(std::size_t size = 0, std::size_t writeLimit = SIZE_MAX)
      : data(size), limit(writeLimit) {
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 13);
  }
  Result Read(void* buffer, std::uint32_t count, std::uint64_t* got) override {
    // The count asked for is recorded, not the count delivered, so a read at the end of the data
    // shows up as well.
    reads.push_back(count);
    // At the end n is 0 and the read still succeeds, the same way the folder streams report their
    // end.
    std::size_t n = std::min<std::size_t>(count, data.size() - position);
    std::memcpy(buffer, data.data() + position, n);
    position += n;
    *got = n;
    return kOk;
  }
  Result Write(const void* buffer, std::uint32_t count, std::uint64_t* written) override {
    // A stream that is nearly full takes what fits and still returns kOk. The shortfall shows only
    // in the written count, which the caller has to compare.
    std::size_t n = std::min<std::size_t>(count, limit - data.size());
    data.insert(data.end(), static_cast<const unsigned char*>(buffer), static_cast<const unsigned char*>(buffer) + n);
    *written = n;
    return kOk;
  }
  // Seeking fails, so a copy between these streams has to work by reading and writing forwards
  // alone.
  Result Seek(std::int64_t, std::uint32_t) override { return kFail; }
  Result Tell(std::uint64_t* p) override { *p = position; return kOk; }
  Result GetSize(std::uint64_t* s) override { *s = data.size(); return kOk; }
  Result GetTime(std::int64_t* t) override { *t = 0; return kOk; }

  std::vector<unsigned char> data;
  std::size_t position = 0;
  std::size_t limit;
  std::vector<std::uint32_t> reads;
};

TEST(GenericStreamCopy, CopiesInChunksAndNeverMoreThanAsked) {
  RecordingStream source(200000), target;
  EXPECT_EQ(source.CopyTo(&target, 150000), kOk);
  // 150000 is twice 65536 plus 18928: the last read is cut to what is still wanted, although the
  // source holds 200000 bytes.
  EXPECT_EQ(source.reads, (std::vector<std::uint32_t>{65536, 65536, 18928}));
  ASSERT_EQ(target.data.size(), 150000u);
  EXPECT_TRUE(std::equal(target.data.begin(), target.data.end(), source.data.begin()));

  RecordingStream shortSource(1000), target2;
  EXPECT_EQ(shortSource.CopyTo(&target2, 5000), kOk);  // an exhausted source ends the copy quietly
  EXPECT_EQ(target2.data.size(), 1000u);

  RecordingStream none(10), target3;
  EXPECT_EQ(none.CopyTo(&target3, 0), kOk);
  // With a count of 0 the source is not touched at all.
  EXPECT_TRUE(none.reads.empty());

  RecordingStream source4(1000), full(0, 10);
  // Of the 1000 bytes only 10 fit. The target itself reports success, so the failure comes from
  // CopyTo noticing the smaller count.
  EXPECT_EQ(source4.CopyTo(&full, 1000), kFail);  // a short write
}

// The path of conversions and `container cat`: pieces of up to 1 MiB, never more than asked, and the three ends
// told apart.
TEST(StreamPump, MovesLargePiecesAndTellsHowItEnded) {
  struct Case {
    const char* name;
    std::size_t size;     // bytes in the source
    std::uint64_t count;  // bytes asked for
    std::size_t sinkLimit;
    PumpEnd end;
    std::vector<std::uint32_t> reads;
    std::size_t moved;
  };
  // The reads show how each end is found. 2 MiB + 5 bytes take two full pieces and one of 5. The
  // source of 1500000 bytes gives 1048576, then 451424, and needs a third read that delivers
  // nothing to show its end. The refusing sink accepts the first 1 MiB and turns down the second,
  // after which nothing more is read.
  const Case cases[] = {
      {"longer than asked", 3u << 20, (2u << 20) + 5, SIZE_MAX, PumpEnd::Done, {1u << 20, 1u << 20, 5}, (2u << 20) + 5},
      {"source ends first", 1500000, ~std::uint64_t(0), SIZE_MAX, PumpEnd::Done, {1u << 20, 1u << 20, 1u << 20},
       1500000},
      {"small count, small buffer", 100, 10, SIZE_MAX, PumpEnd::Done, {10}, 10},
      {"nothing asked", 100, 0, SIZE_MAX, PumpEnd::Done, {}, 0},
      {"sink refuses", 3u << 20, 3u << 20, 1u << 20, PumpEnd::SinkFailed, {1u << 20, 1u << 20}, 1u << 20},
  };
  for (const Case& c : cases) {
    RecordingStream source(c.size);
    std::vector<unsigned char> out;
    const PumpEnd end = pumpStream(&source, c.count, [&](const unsigned char* bytes, std::size_t size) {
      // A piece that would pass the limit is refused whole, so out holds complete pieces only and
      // its size is the number of bytes moved.
      if (out.size() + size > c.sinkLimit) return false;
      out.insert(out.end(), bytes, bytes + size);
      return true;
    });
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(source.reads, c.reads) << c.name;
    ASSERT_EQ(out.size(), c.moved) << c.name;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), source.data.begin())) << c.name;
  }
  // A failed read must not be taken for the end of the source, which is a success with 0 bytes.
  // The sink passed below accepts everything, so the result can come only from the read.
  class Failing : public RecordingStream {
   public:
    Result Read(void*, std::uint32_t, std::uint64_t* got) override {
      *got = 0;
      return kFail;
    }
  } failing;
  EXPECT_EQ(pumpStream(&failing, 10, [](const unsigned char*, std::size_t) { return true; }), PumpEnd::ReadFailed);
}

TEST_F(FolderBackend, GenericMoveOfStreamsHonoursExistingDestinations) {
  platform::createDirectory(scratch.path() + u"/Src");
  platform::createDirectory(scratch.path() + u"/Dst");
  put(u"Src/s", "new");
  put(u"Dst/d", "older and longer");
  // A destination that refuses to create over an existing name, as the compound-file and portable backends do.
  class NoOverwrite : public IFSStorage {
   public:
    using IFSStorage::IFSStorage;
    Result CreateStream(const char16_t* name, std::uint32_t mode, std::unique_ptr<IBaseStream>* s) override {
      // The check has to come before the call to the base class, whose CreateStream would empty
      // the existing file.
      if (platform::pathExists(elementPath(name))) {
        s->reset();
        return kFileAlreadyExists;
      }
      return IFSStorage::CreateStream(name, mode, s);
    }
  } dst(scratch.path() + u"/Dst", kGenericRead | kGenericWrite);

  class Proxy : public IFSStorage {  // forces the generic route for a move between folders
   public:
    using IFSStorage::IFSStorage;
    Result MoveElementTo(const char16_t* n, IBaseStorage* d, const char16_t* nn, std::uint8_t c) override {
      return genericMoveElementTo(n, d, nn, c);
    }
  } genericSrc(scratch.path() + u"/Src", kGenericRead | kGenericWrite);

  // A move onto an existing name passes on the destination's refusal, and neither file is changed.
  EXPECT_EQ(genericSrc.MoveElementTo(u"s", &dst, u"d", 0), kFileAlreadyExists);
  EXPECT_EQ(contents(u"Src/s"), "new");
  EXPECT_EQ(contents(u"Dst/d"), "older and longer");
  // A copy, unlike the move above, goes on when the name exists and writes into the stream already
  // there. The 3 bytes of "new" replace "old" at the start of "older and longer".
  EXPECT_EQ(genericSrc.MoveElementTo(u"s", &dst, u"d", 1), kOk);
  EXPECT_EQ(contents(u"Dst/d"), "newer and longer");  // overwritten from the start, the tail stays
  // The source is still there because the call before was a copy. This move to a free name is the
  // one that removes it.
  EXPECT_EQ(genericSrc.MoveElementTo(u"s", &dst, u"fresh", 0), kOk);
  EXPECT_EQ(contents(u"Dst/fresh"), "new");
  EXPECT_FALSE(platform::pathExists(scratch.path() + u"/Src/s"));
  EXPECT_EQ(genericSrc.MoveElementTo(u"missing", &dst, u"x", 0), kFail);
}

TEST_F(FolderBackend, GenericCopyRecreatesTheWholeTree) {
  platform::createDirectory(scratch.path() + u"/Src");
  platform::createDirectory(scratch.path() + u"/Src/A");
  platform::createDirectory(scratch.path() + u"/Src/A/B");
  put(u"Src/top", "top");
  put(u"Src/A/mid", "mid");
  // 70000 bytes are more than one piece of 65536, so this stream is copied in two, the second of
  // 4464 bytes.
  put(u"Src/A/B/deep", std::string(70000, 'd'));
  platform::createDirectory(scratch.path() + u"/Dst");
  // Read access is enough for the source, since a copy changes nothing there.
  IFSStorage src(scratch.path() + u"/Src", kGenericRead);
  IFSStorage dst(scratch.path() + u"/Dst", kGenericRead | kGenericWrite);
  EXPECT_EQ(src.CopyTo(&dst), kOk);
  EXPECT_EQ(contents(u"Dst/top"), "top");
  EXPECT_EQ(contents(u"Dst/A/mid"), "mid");
  EXPECT_EQ(contents(u"Dst/A/B/deep"), std::string(70000, 'd'));
  // The first failing element ends the copy: the destination folder exists already and cannot be created.
  IFSStorage again(scratch.path() + u"/Dst", kGenericRead | kGenericWrite);
  EXPECT_EQ(src.CopyTo(&again), kFail);
}

}  // namespace
}  // namespace vanto::storage::testing
