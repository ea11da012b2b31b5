// The Compound File Binary reader: random trees of both versions, a file written by another program, and
// damaged files. On Windows the same files also go through the system's structured storage, and files that
// the system writes go through the reader, which must agree on listing, sizes, times and bytes.
#include <gtest/gtest.h>

#include <random>

#include "compound_file_writer.h"
#include "platform/text.h"
#include "storage/compound_file_check.h"
#include "storage/compound_file_reader.h"
#include "platform/byte_order.h"
#include "storage/fs_storage.h"
#include "storage/mswin_storage.h"
#include "platform/filesystem.h"
#include <functional>
#include "storage_test_support.h"

#ifndef VANTO_STORAGE_TEST_DATA
#error "VANTO_STORAGE_TEST_DATA must name the folder of the committed test files"
#endif

namespace vanto::storage::testing {
namespace {

std::shared_ptr<cfb::CompoundFile> openBytes(const std::vector<unsigned char>& bytes, Result* result = nullptr) {
  std::shared_ptr<cfb::CompoundFile> file;
  Result r = cfb::CompoundFile::open(std::make_unique<cfb::MemorySource>(bytes.data(), bytes.size()), &file);
  if (result) *result = r;
  return file;
}

// The reader's view of a storage, with stream times (modification) in FILETIME units.
struct ReaderSeen {
  std::vector<std::u16string> order;
  std::map<std::u16string, const cfb::Entry*> entries;
};

void expectReaderMatches(const cfb::CompoundFile& file, std::uint32_t storage, const Node& expected,
                         const std::string& where) {
  const auto& kids = file.children(storage);
  ASSERT_EQ(kids.size(), expected.children.size()) << where;
  std::vector<std::u16string> names, seen;
  for (const Node& c : expected.children) names.push_back(c.name);
  std::sort(names.begin(), names.end(), nameLess);
  for (std::uint32_t k : kids) seen.push_back(file.entry(k).name);
  EXPECT_EQ(names, seen) << where;
  for (const Node& c : expected.children) {
    std::uint32_t index = 0;
    std::string at = where + "/" + narrow(c.name);
    ASSERT_TRUE(file.findChild(storage, c.name, &index)) << at;
    // Names are found whatever their case, by a scan of a few children and by the index of many.
    std::u16string lower = c.name;
    for (char16_t& u : lower)
      if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 32);
    std::uint32_t again = 0;
    EXPECT_TRUE(file.findChild(storage, lower, &again) && again == index) << at;
    EXPECT_FALSE(file.findChild(storage, c.name + u"~", &again)) << at;
    const cfb::Entry& e = file.entry(index);
    // Stream times are stored by some writers but are no part of the format: they read as zero.
    EXPECT_EQ(e.modified, c.storage ? c.modified : 0) << at;
    if (c.storage) {
      EXPECT_EQ(e.type, cfb::EntryType::Storage) << at;
      expectReaderMatches(file, index, c, at);
      continue;
    }
    ASSERT_EQ(e.type, cfb::EntryType::Stream) << at;
    cfb::StreamChain chain;
    ASSERT_EQ(file.streamChain(index, &chain), kOk) << at;
    EXPECT_EQ(chain.size, c.data.size()) << at;
    std::vector<unsigned char> data(c.data.size() + 10);
    std::size_t got = 0;
    EXPECT_TRUE(file.read(chain, 0, data.data(), data.size(), &got)) << at;
    data.resize(got);
    EXPECT_TRUE(data == c.data) << at;
    if (c.data.size() > 100) {
      // A read from the middle, across sector boundaries.
      std::vector<unsigned char> part(100);
      ASSERT_TRUE(file.read(chain, c.data.size() - 100, part.data(), 100, &got));
      EXPECT_EQ(got, 100u);
      EXPECT_TRUE(std::equal(part.begin(), part.end(), c.data.end() - 100)) << at;
    }
  }
}

void stampTimes(Node& n, std::mt19937& rng) {
  for (Node& c : n.children) {
    c.modified = 116444736000000000ULL + (rng() % 1000000000ULL) * 10000000ULL;
    if (c.storage) stampTimes(c, rng);
  }
}

TEST(CompoundFileReader, ReadsRandomTreesOfBothVersions) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 24; ++round) {
    // The last rounds are wide and flat: many entries in one storage.
    Node tree = round < 20 ? randomTree(rng, 3, 7) : randomTree(rng, 1, 90);
    stampTimes(tree, rng);
    int version = round % 2 ? 4 : 3;
    std::vector<unsigned char> bytes = writeCompoundFile(tree, version);
    Result r = kFail;
    auto file = openBytes(bytes, &r);
    ASSERT_EQ(r, kOk) << "round " << round;
    EXPECT_EQ(file->version(), version);
    expectReaderMatches(*file, cfb::CompoundFile::kRoot, tree, "round " + std::to_string(round));
  }
}

TEST(CompoundFileReader, ManyFatSectorsNeedTheDifat) {
  // 110 FAT sectors of a version 3 file address more than 109 * 128 sectors: the DIFAT chain is needed.
  Node root;
  root.storage = true;
  Node big;
  big.name = u"Big";
  big.data.resize(109 * 128 * 512 + 4096);
  for (std::size_t i = 0; i < big.data.size(); ++i) big.data[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
  root.children.push_back(big);
  Layout layout;
  std::vector<unsigned char> bytes = writeCompoundFile(root, 3, &layout);
  ASSERT_GT(layout.fatCount, 109u);
  auto file = openBytes(bytes);
  ASSERT_TRUE(file);
  expectReaderMatches(*file, cfb::CompoundFile::kRoot, root, "difat");
}

TEST(CompoundFileReader, ReadsAFileWrittenByLibgsf) {
  // Written by the gsf tool of libgsf (createole) from a folder holding these streams.
  cfb::FileSource* source = new cfb::FileSource();
  std::unique_ptr<cfb::ByteSource> owned(source);
  ASSERT_TRUE(source->open(platform::fromUtf8(VANTO_STORAGE_TEST_DATA "/written_by_libgsf.ole")));
  std::shared_ptr<cfb::CompoundFile> file;
  ASSERT_EQ(cfb::CompoundFile::open(std::move(owned), &file), kOk);
  std::vector<std::u16string> names;
  for (std::uint32_t k : file->children(cfb::CompoundFile::kRoot)) names.push_back(file->entry(k).name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Big", u"Sub", u"Empty", u"VantoVersion"}));

  auto readStream = [&](std::uint32_t storage, const std::u16string& name) {
    std::uint32_t index = 0;
    EXPECT_TRUE(file->findChild(storage, name, &index)) << narrow(name);
    cfb::StreamChain chain;
    EXPECT_EQ(file->streamChain(index, &chain), kOk);
    std::vector<unsigned char> data(static_cast<std::size_t>(chain.size));
    std::size_t got = 0;
    EXPECT_TRUE(file->read(chain, 0, data.data(), data.size(), &got));
    data.resize(got);
    return data;
  };
  EXPECT_EQ(readStream(0, u"vantoversion"), bytesOf("3.5\nunicode\nx64\n"));
  EXPECT_TRUE(readStream(0, u"Empty").empty());
  std::vector<unsigned char> big = readStream(0, u"Big");
  ASSERT_EQ(big.size(), 10000u);
  for (std::size_t i = 0; i < big.size(); ++i) ASSERT_EQ(big[i], (i * 7) % 251) << i;
  std::uint32_t sub = 0;
  ASSERT_TRUE(file->findChild(0, u"Sub", &sub));
  EXPECT_TRUE(file->isStorage(sub));
  EXPECT_EQ(readStream(sub, u"Project"), bytesOf("ver 31300"));
  // libgsf stamps streams with the time it wrote them, which the format does not define for streams and the
  // system's structured storage does not report: zero.
  std::uint32_t vv = 0;
  ASSERT_TRUE(file->findChild(0, u"VantoVersion", &vv));
  EXPECT_EQ(file->entry(vv).modified, 0u);
}

// One of the twins is listed, and every spelling opens that one.
void expectOneOfTheTwins(const cfb::CompoundFile& file, std::uint32_t storage, const std::u16string& twin,
                         std::size_t elements, const std::string& where) {
  std::size_t twins = 0;
  std::u16string shown;
  for (std::uint32_t k : file.children(storage)) {
    if (cfb::namesEqualIgnoringCase(file.entry(k).name, twin)) {
      ++twins;
      shown = file.entry(k).name;
    }
  }
  EXPECT_EQ(twins, 1u) << where;
  EXPECT_EQ(file.children(storage).size(), elements) << where;
  std::u16string upper = twin;
  for (char16_t& c : upper) c = cfb::upperCaseUnit(c);
  for (const std::u16string& spelling : {twin, upper}) {
    std::uint32_t found = 0;
    ASSERT_TRUE(file.findChild(storage, spelling, &found)) << where;
    EXPECT_EQ(file.entry(found).name, shown) << where;
  }
}

TEST(CompoundFileReader, NamesThatDifferOnlyInCaseAreOneName) {
  for (int version : {3, 4}) {
    const std::string where = "v" + std::to_string(version);
    auto file = openBytes(writeCompoundFile(caseTwinsTree(), version));
    ASSERT_TRUE(file) << where;
    expectOneOfTheTwins(*file, cfb::CompoundFile::kRoot, u"ab", 3, where);
    std::uint32_t y = 0;
    ASSERT_TRUE(file->findChild(cfb::CompoundFile::kRoot, u"Y", &y)) << where;
    expectOneOfTheTwins(*file, y, u"q", 1, where + "/Y");
  }
}

// --- damaged files ------------------------------------------------------------------------------------------

struct Damaged {
  std::vector<unsigned char> bytes;
  Layout layout;
};

Damaged sample(int version) {
  Node root;
  root.storage = true;
  Node sub;
  sub.name = u"Sub";
  sub.storage = true;
  Node small;
  small.name = u"Small";
  small.data = bytesOf("a small stream in the mini stream");
  Node big;
  big.name = u"Big";
  big.data.assign(3 * 4096 + 5, 0x5A);
  sub.children.push_back(small);
  root.children.push_back(sub);
  root.children.push_back(big);
  Damaged d;
  d.bytes = writeCompoundFile(root, version, &d.layout);
  return d;
}

// Entry numbers in the sample: 0 root, 1 Sub, 2 Small, 3 Big.
void setFat(Damaged& d, std::uint32_t sector, std::uint32_t value) {
  std::uint32_t per = d.layout.sectorSize / 4;
  platform::storeLe32(d.bytes.data() + sectorOffset(d.layout, d.layout.fatStart + sector / per) + 4 * (sector % per),
                      value);
}
void setEntry32(Damaged& d, std::uint32_t entry, std::size_t field, std::uint32_t value) {
  platform::storeLe32(d.bytes.data() + directoryEntryOffset(d.layout, entry) + field, value);
}

Result checkBytes(const std::vector<unsigned char>& bytes) {
  return cfb::openCheckedCompoundFile(std::make_unique<cfb::MemorySource>(bytes.data(), bytes.size()));
}

// Opens the file and reads everything; returns false at the first failure. Must never crash or hang.
bool readsCompletely(const std::vector<unsigned char>& bytes) {
  auto file = openBytes(bytes);
  if (!file) return false;
  bool ok = true;
  std::vector<std::uint32_t> todo{cfb::CompoundFile::kRoot};
  while (!todo.empty()) {
    std::uint32_t s = todo.back();
    todo.pop_back();
    for (std::uint32_t k : file->children(s)) {
      if (file->isStorage(k)) {
        todo.push_back(k);
        continue;
      }
      cfb::StreamChain chain;
      if (failed(file->streamChain(k, &chain))) {
        ok = false;
        continue;
      }
      std::vector<unsigned char> buffer(8192);
      std::uint64_t at = 0;
      std::size_t got = 0;
      while (file->read(chain, at, buffer.data(), buffer.size(), &got) && got > 0) at += got;
      if (at != chain.size) ok = false;
    }
  }
  return ok;
}

TEST(CompoundFileReader, RefusesDamagedFilesCleanly) {
  for (int version : {3, 4}) {
    SCOPED_TRACE("version " + std::to_string(version));
    ASSERT_TRUE(readsCompletely(sample(version).bytes));
    struct Case {
      const char* what;
      void (*damage)(Damaged&);
      bool opens;  // the file still opens; only reading the damaged part fails
    };
    const Case cases[] = {
        {"FAT cycle in a stream", [](Damaged& d) { setFat(d, d.layout.streamStart[3], d.layout.streamStart[3]); },
         true},
        {"FAT points past the end", [](Damaged& d) { setFat(d, d.layout.streamStart[3], 0x00FFFFFF); }, true},
        {"stream chain ends early", [](Damaged& d) { setFat(d, d.layout.streamStart[3], 0xFFFFFFFE); }, true},
        {"absurd stream size",
         [](Damaged& d) { setEntry32(d, 3, 0x78, 0xFFFFFFF0); setEntry32(d, 3, 0x7C, 0x7FFFFFFF); }, true},
        {"stream starts past the end", [](Damaged& d) { setEntry32(d, 3, 0x74, 0x7FFFFFF0); }, true},
        {"stream size just below 2^64",
         [](Damaged& d) { setEntry32(d, 3, 0x78, 0xFFFFFFF0); setEntry32(d, 3, 0x7C, 0xFFFFFFFF); }, true},
        {"mini stream size just below 2^64",
         [](Damaged& d) { setEntry32(d, 0, 0x78, 0xFFFFFFF0); setEntry32(d, 0, 0x7C, 0xFFFFFFFF); }, false},
        {"mini stream chain broken", [](Damaged& d) { setEntry32(d, 2, 0x74, 0x00FFFFFF); }, true},
        {"directory cycle through a child", [](Damaged& d) { setEntry32(d, 1, 0x4C, 1); }, false},
        {"directory cycle to an ancestor", [](Damaged& d) { setEntry32(d, 2, 0x48, 1); }, false},
        {"sibling outside the directory", [](Damaged& d) { setEntry32(d, 1, 0x44, 5000); }, false},
        {"directory chain cycles", [](Damaged& d) { setFat(d, d.layout.directoryStart, d.layout.directoryStart); },
         false},
        {"root entry of the wrong type", [](Damaged& d) { d.bytes[directoryEntryOffset(d.layout, 0) + 0x42] = 1; },
         false},
        {"absurd FAT sector count", [](Damaged& d) { platform::storeLe32(d.bytes.data() + 0x2C, 0xFFFFFFFF); }, false},
        {"FAT sector past the end", [](Damaged& d) { platform::storeLe32(d.bytes.data() + 0x4C, 0x7FFFFFFF); }, false},
        {"DIFAT chain that loops",
         [](Damaged& d) {
           platform::storeLe32(d.bytes.data() + 0x2C, 200);
           platform::storeLe32(d.bytes.data() + 0x44, d.layout.fatStart);
           platform::storeLe32(d.bytes.data() + 0x48, 3);
         },
         false},
        {"wrong sector shift", [](Damaged& d) { platform::storeLe16(d.bytes.data() + 0x1E, 20); }, false},
        {"wrong byte order", [](Damaged& d) { platform::storeLe16(d.bytes.data() + 0x1C, 0xFEFF); }, false},
    };
    for (const Case& c : cases) {
      Damaged d = sample(version);
      c.damage(d);
      Result r = kOk;
      auto file = openBytes(d.bytes, &r);
      EXPECT_EQ(file != nullptr, c.opens) << c.what;
      if (!file) {
        EXPECT_LT(r, 0) << c.what;
      }
      EXPECT_FALSE(readsCompletely(d.bytes)) << c.what;
      // The whole-file check refuses them all at open, the ones the reader opens included.
      EXPECT_EQ(checkBytes(d.bytes), kFileCorrupt) << c.what;
    }
  }
}

// Streams whose chains share sectors (by their starts, or by one chain running into another) pass the whole-file
// check when every chain is whole, also where the shared part ends in the sector that the end of the file cuts
// short; a chain that needs more than the shared part holds, or than the file has, is refused.
TEST(CompoundFileCheck, SharedSectorsPassOnlyWhereEveryChainIsWhole) {
  for (int version : {3, 4}) {
    SCOPED_TRACE("version " + std::to_string(version));
    Node root;
    root.storage = true;
    for (const char16_t* name : {u"A", u"B", u"C"}) {
      Node n;
      n.name = name;
      n.data.assign(20000, 0x11);
      root.children.push_back(n);
    }
    Damaged base;
    base.bytes = writeCompoundFile(root, version, &base.layout);
    std::uint32_t entry[3] = {};
    std::uint32_t start[3] = {};
    {
      auto file = openBytes(base.bytes);
      ASSERT_TRUE(file);
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(file->findChild(cfb::CompoundFile::kRoot, std::u16string(1, char16_t(u'A' + i)), &entry[i]));
        start[i] = base.layout.streamStart[entry[i]];
      }
    }
    // C is the last stream in the file; the file may end right after its bytes.
    ASSERT_TRUE(start[2] > start[0] && start[2] > start[1]);
    const std::uint32_t ss = base.layout.sectorSize;
    const std::uint32_t sectors = (20000 + ss - 1) / ss;
    const std::size_t endOfC = static_cast<std::size_t>(sectorOffset(base.layout, start[2])) + 20000;
    // A sector of stream i (0, 1, 2 for A, B, C) by its number in that stream.
    struct At {
      int stream;
      std::uint32_t sector;
    };
    auto sectorOf = [&](At at) { return start[at.stream] + at.sector; };
    struct Case {
      const char* what;
      int stream;  // its start and size are changed
      At newStart;
      std::uint64_t size;
      int linkFrom;  // -1, or a stream whose last sector is made to go on at linkTo
      At linkTo;
      bool cutAfterC;
      Result expected;
    };
    const std::uint64_t rest = std::uint64_t(sectors - 1) * ss;  // the bytes from a stream's second sector on
    const std::uint64_t restOfC = 20000 - ss;                      // the bytes of C from its second sector on
    const At none{0, 0};
    const Case cases[] = {
        {"as written", 0, {0, 0}, 20000, -1, none, false, kOk},
        {"as written, cut after the last stream", 0, {0, 0}, 20000, -1, none, true, kOk},
        {"two streams with one start", 1, {0, 0}, 20000, -1, none, false, kOk},
        {"a start inside a chain checked before", 1, {0, 1}, rest, -1, none, false, kOk},
        {"... needing one byte more", 1, {0, 1}, rest + 1, -1, none, false, kFileCorrupt},
        {"a chain that a later one runs into", 0, {2, 1}, rest, -1, none, false, kOk},
        {"sharing up to the cut end of the file", 0, {2, 1}, restOfC, -1, none, true, kOk},
        {"... one byte past it", 0, {2, 1}, restOfC + 1, -1, none, true, kFileCorrupt},
        {"a chain that goes on into a later one, through the cut end", 1, {1, 0}, 20000 + rest, 1, {2, 1}, true, kOk},
        {"... one byte past it", 1, {1, 0}, 20000 + rest + 1, 1, {2, 1}, true, kFileCorrupt},
        {"a start before the cut end, in a chain checked before", 1, {0, 1}, rest + restOfC, 0, {2, 1}, true, kOk},
        {"... one byte past it", 1, {0, 1}, rest + restOfC + 1, 0, {2, 1}, true, kFileCorrupt},
        {"a chain that loops back into its own run", 0, {2, 1}, rest, 2, {2, 1}, false, kFileCorrupt},
    };
    for (const Case& c : cases) {
      Damaged d = base;
      setEntry32(d, entry[c.stream], 0x74, sectorOf(c.newStart));
      setEntry32(d, entry[c.stream], 0x78, static_cast<std::uint32_t>(c.size));
      if (c.linkFrom >= 0) setFat(d, start[c.linkFrom] + sectors - 1, sectorOf(c.linkTo));
      if (c.cutAfterC) d.bytes.resize(endOfC);
      EXPECT_EQ(checkBytes(d.bytes), c.expected) << c.what;
      EXPECT_TRUE(c.expected != kOk || readsCompletely(d.bytes)) << c.what;
    }
  }
}

TEST(CompoundFileReader, VersionThreeIgnoresTheUpperHalfOfSizes) {
  Damaged d = sample(3);
  setEntry32(d, 3, 0x7C, 0xDEADBEEF);
  EXPECT_TRUE(readsCompletely(d.bytes));
}

TEST(CompoundFileReader, SurvivesTruncationAndRandomDamage) {
  for (int version : {3, 4}) {
    Damaged d = sample(version);
    // Less than a header never opens. Beyond that a cut may lose only unused sectors at the end, and more
    // bytes never make a file that read completely fail: once complete, every longer cut is complete too.
    // Every 97th length is tried, and every length inside the last two sectors, where a stream may end short.
    bool completeBefore = false;
    for (std::size_t cut = 0; cut < d.bytes.size(); cut += cut + 2 * d.layout.sectorSize < d.bytes.size() ? 97 : 1) {
      std::vector<unsigned char> part(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      const bool complete = readsCompletely(part);
      SCOPED_TRACE("version " + std::to_string(version) + ", cut at " + std::to_string(cut));
      if (cut < 512) {
        EXPECT_FALSE(complete);
      }
      if (completeBefore) {
        EXPECT_TRUE(complete);
      }
      completeBefore = complete;
      // What passes the whole-file check reads completely, and a cut file is never a read error.
      Result checked = checkBytes(part);
      EXPECT_TRUE(checked == kOk || checked == kFileCorrupt);
      EXPECT_TRUE(checked != kOk || complete);
    }
    std::mt19937 rng(version);
    for (int i = 0; i < 1500; ++i) {
      std::vector<unsigned char> bytes = d.bytes;
      int flips = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < flips; ++k) {
        // Damage mostly the header, the FAT and the directory, where the numbers are.
        std::size_t limit = std::min<std::size_t>(bytes.size(), 6 * d.layout.sectorSize);
        bytes[rng() % limit] = static_cast<unsigned char>(rng());
      }
      // Damage may go unnoticed (a changed time, a name), but bytes that are unchanged must still read, and
      // what passes the whole-file check reads completely.
      const bool complete = readsCompletely(bytes);
      if (bytes == d.bytes) {
        EXPECT_TRUE(complete);
      }
      EXPECT_TRUE(checkBytes(bytes) != kOk || complete) << "damage round " << i;
    }
  }
}

// --- the backend classes ------------------------------------------------------------------------------------

TEST(CompoundFileBackend, OpensFilesOfBothVersionsThroughTheInterfaces) {
  std::mt19937 rng(7);
  ScratchFolder folder;
  for (int round = 0; round < 6; ++round) {
    Node tree = randomTree(rng, 2, 10);
    std::u16string path = folder.join(u"tree" + std::u16string(1, char16_t(u'0' + round)) + u".cfb");
    ASSERT_TRUE(writeFileBytes(path, writeCompoundFile(tree, round % 2 ? 4 : 3)));
    ASSERT_TRUE(isCompoundFile(path));
    std::unique_ptr<IBaseStorage> root;
    ASSERT_EQ(openCompoundFile(path, &root), kOk);
    EXPECT_FALSE(root->HasLargeOffsets());
    expectMatches(tree, snapshot(root.get()), "round " + std::to_string(round));
  }
}

TEST(CompoundFileBackend, StreamsReadSeekAndRefuseChanges) {
  ScratchFolder folder;
  Damaged d = sample(3);
  std::u16string path = folder.join(u"sample.cfb");
  ASSERT_TRUE(writeFileBytes(path, d.bytes));
  std::unique_ptr<IBaseStorage> root;
  ASSERT_EQ(openCompoundFile(path, &root), kOk);

  std::unique_ptr<IBaseStream> big;
  ASSERT_EQ(root->OpenStream(u"BIG", kModeRead, &big), kOk);  // names ignore case
  std::uint64_t size = 0, at = 0, got = 0;
  ASSERT_EQ(big->GetSize(&size), kOk);
  EXPECT_EQ(size, 3u * 4096 + 5);
  EXPECT_EQ(big->Seek(-3, kSeekEnd), kOk);
  EXPECT_EQ(big->Tell(&at), kOk);
  EXPECT_EQ(at, size - 3);
  unsigned char buffer[16];
  EXPECT_EQ(big->Read(buffer, sizeof buffer, &got), kOk);
  EXPECT_EQ(got, 3u);  // past the end: fewer bytes and success
  EXPECT_EQ(big->Read(buffer, sizeof buffer, &got), kOk);
  EXPECT_EQ(got, 0u);
  EXPECT_LT(big->Write(buffer, 4, &got), 0);  // the root is read-only
  EXPECT_EQ(got, 0u);

  std::unique_ptr<IBaseStream> missing;
  EXPECT_EQ(root->OpenStream(u"Nothing", kModeRead, &missing), kFileNotFound);
  EXPECT_EQ(missing, nullptr);
  std::unique_ptr<IBaseStorage> notStorage;
  EXPECT_LT(root->OpenStorage(u"Big", kModeRead, &notStorage), 0);
  std::unique_ptr<IBaseStream> created;
  EXPECT_LT(root->CreateStream(u"New", kModeCreateReadWrite, &created), 0);
  EXPECT_EQ(created, nullptr);
  EXPECT_LT(root->DestroyElement(u"Big"), 0);

  std::unique_ptr<IBaseStorage> sub;
  ASSERT_EQ(root->OpenStorage(u"Sub", kModeRead, &sub), kOk);
  std::unique_ptr<IBaseEnumStorages> e;
  ASSERT_EQ(root->EnumElements(&e), kOk);
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 9;
  std::uint64_t listed = 0;
  ASSERT_EQ(e->Next(name, &isStream, &listed), kOk);
  EXPECT_EQ(std::u16string(name), u"Big");
  EXPECT_EQ(isStream, 1);
  EXPECT_EQ(listed, 3u * 4096 + 5);
  ASSERT_EQ(e->Next(name, &isStream, &listed), kOk);
  EXPECT_EQ(std::u16string(name), u"Sub");
  EXPECT_EQ(isStream, 0);
  EXPECT_EQ(e->Next(name, &isStream, &listed), kFalse);
}

TEST(CompoundFileBackend, CopiesIntoAFolderThroughTheGenericCopy) {
  std::mt19937 rng(99);
  ScratchFolder folder;
  Node tree = randomTree(rng, 2, 6);
  std::u16string path = folder.join(u"source.cfb");
  ASSERT_TRUE(writeFileBytes(path, writeCompoundFile(tree, 3)));
  std::unique_ptr<IBaseStorage> root;
  ASSERT_EQ(openCompoundFile(path, &root), kOk);
  std::u16string target = folder.join(u"copy");
  ASSERT_TRUE(platform::createDirectory(target));
  IFSStorage destination(target, kGenericRead | kGenericWrite);
  ASSERT_EQ(root->CopyTo(&destination), kOk);
  Seen copied = snapshot(&destination);
  // The folder lists in its own order; compare element by element.
  std::function<void(const Node&, const Seen&, const std::string&)> same = [&](const Node& n, const Seen& s,
                                                                              const std::string& at) {
    ASSERT_EQ(n.children.size(), s.children.size()) << at;
    for (const Node& c : n.children) {
      auto it = s.children.find(c.name);
      ASSERT_NE(it, s.children.end()) << at << "/" << narrow(c.name);
      if (c.storage) same(c, it->second, at + "/" + narrow(c.name));
      else EXPECT_TRUE(c.data == it->second.data) << at << "/" << narrow(c.name);
    }
  };
  same(tree, copied, "copy");

  // One element with the copy flag; without it the source stays too, as the read-only file cannot lose it.
  Node one;
  one.name = u"One";
  one.data = bytesOf("one stream");
  Node small;
  small.storage = true;
  small.children = {one};
  std::u16string smallPath = folder.join(u"small.cfb");
  ASSERT_TRUE(writeFileBytes(smallPath, writeCompoundFile(small, 4)));
  std::unique_ptr<IBaseStorage> smallRoot;
  ASSERT_EQ(openCompoundFile(smallPath, &smallRoot), kOk);
  EXPECT_EQ(smallRoot->MoveElementTo(u"One", &destination, u"Copied", 1), kOk);
  EXPECT_EQ(readFileBytes(target + u"/Copied"), bytesOf("one stream"));
  EXPECT_EQ(smallRoot->MoveElementTo(u"One", &destination, u"Moved", 0), kOk);
  EXPECT_EQ(readFileBytes(target + u"/Moved"), bytesOf("one stream"));
  std::unique_ptr<IBaseStream> still;
  EXPECT_EQ(smallRoot->OpenStream(u"One", kModeRead, &still), kOk);
  still.reset();
  // Between two compound files the system's own move runs, into a read-only destination.
  EXPECT_LT(smallRoot->MoveElementTo(u"One", root.get(), u"X", 1), 0);
}

// A root opened with mode 0x20 refuses changes with the system's results; the reader that stands in for the
// system elsewhere gives the same ones. This runs on ole32 under Wine and on the reader natively.
TEST(CompoundFileBackend, ReadOnlyRootRefusesChangesWithTheSystemsResults) {
  ScratchFolder folder;
  Node tree;
  tree.storage = true;
  Node s;
  s.name = u"S";
  s.data = bytesOf("data");
  Node sub;
  sub.name = u"Sub";
  sub.storage = true;
  tree.children = {s, sub};
  std::u16string path = folder.join(u"ro.cfb");
  ASSERT_TRUE(writeFileBytes(path, writeCompoundFile(tree, 3)));
  std::unique_ptr<IBaseStorage> root;
  ASSERT_EQ(openCompoundFile(path, &root), kOk);
  std::unique_ptr<IBaseStream> stream;
  std::unique_ptr<IBaseStorage> storage;
  EXPECT_EQ(root->CreateStream(u"New", kModeCreateReadWrite, &stream), kAccessDenied);
  EXPECT_EQ(root->CreateStorage(u"NewDir", kModeCreateReadWrite, &storage), kAccessDenied);
  EXPECT_EQ(root->DestroyElement(u"S"), kAccessDenied);
  EXPECT_EQ(root->OpenStream(u"S", kModeReadWrite, &stream), kInvalidFlag);  // more access than the root has
  EXPECT_EQ(root->OpenStream(u"S", 0x0, &stream), kInvalidFlag);  // sub-elements are opened share-exclusive
  EXPECT_EQ(root->OpenStream(std::u16string(40, u'x').c_str(), kModeRead, &stream), kFileNotFound);
  EXPECT_EQ(root->OpenStorage(u"S", kModeRead, &storage), kFileNotFound);
  EXPECT_EQ(root->OpenStream(u"Sub", kModeRead, &stream), kFileNotFound);
  EXPECT_EQ(root->Commit(), kOk);
  EXPECT_EQ(root->Revert(), kOk);
  ASSERT_EQ(root->OpenStream(u"S", kModeRead, &stream), kOk);
  std::uint64_t n = 9;
  EXPECT_EQ(stream->Write("x", 1, &n), kAccessDenied);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(stream->Seek(0, 7), kInvalidFunction);
  EXPECT_EQ(stream->Seek(100, kSeekSet), kOk);  // past the end is allowed
  char b[4];
  EXPECT_EQ(stream->Read(b, 4, &n), kOk);
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace vanto::storage::testing
