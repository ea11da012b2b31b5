// The portable backend over both database variants, on containers written with the engine's own store.
#include <gtest/gtest.h>

#include <random>

#include "portable_container_writer.h"
#include "platform/byte_order.h"
#include "storage/portable_storage.h"
#include "storage_test_support.h"

namespace vanto::storage::testing {
namespace {

// The product i * 31 alone repeats after 256 bytes, so i >> 11 is mixed in to make data 2048 bytes
// apart differ: with seed 1, byte 0 is 1 and byte 2048 is 0. A block read from the wrong place
// then shows up as a mismatch.
std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<unsigned char>((i * 31 + seed) ^ (i >> 11));
  return v;
}

// The tree of the edge cases: streams of several blocks, nested directories, names of 31 and 32 units, names
// that differ only in case.
Node sampleTree() {
  // With the default setting a block holds 2032 bytes, so Five (5000) needs three blocks, Inner
  // (2032) fills one exactly and Deepest (9000) needs five.
  const std::u16string name31(31, u'n'), name32(32, u'm');
  // The order of the root's children fixes their identifiers, from 2 for VantoVersion to 9 for
  // Dir. The damage test addresses Five as 3, so a stream inserted before it would move that
  // damage to another element.
  return storageNode(u"", {streamNode(u"VantoVersion", bytesOf("3.5\nunicode\nx64\n")),
                       streamNode(u"Five", pattern(5000, 1)),
                       streamNode(u"Empty", {}),
                       streamNode(name31, bytesOf("thirty-one")),
                       streamNode(name32, bytesOf("thirty-two")),
                       streamNode(u"case", bytesOf("lower")),
                       streamNode(u"CASE", bytesOf("upper")),
                       storageNode(u"Dir", {streamNode(u"Inner", pattern(2032, 2)),
                                        storageNode(u"Deeper", {streamNode(u"Deepest", pattern(9000, 3))})})});
}

// T is the width of the offsets in the database, and each test below runs once per variant.
// Members of this base are reached through this-> because the base depends on the type parameter.
template <class T>
class PortableBackend : public ::testing::Test {
 protected:
  // The counter gives successive containers of one test different paths. EXPECT is used here
  // because ASSERT needs a function returning void; a failed write is reported and the path still
  // comes back.
  std::u16string write(const Node& tree, const PortableOptions& options = {}) {
    std::u16string path = scratch.join(u"container" + std::u16string(1, char16_t(u'0' + files++)) + u".db");
    EXPECT_TRUE(writePortableContainer<T>(path, tree, options));
    return path;
  }
  // Reports a failed open without ending the test, which is why callers check the pointer with
  // ASSERT_TRUE before they use it.
  std::unique_ptr<IBaseStorage> open(const std::u16string& path) {
    std::unique_ptr<IBaseStorage> s;
    EXPECT_EQ(openPortableStorage(path.c_str(), &s), kOk);
    return s;
  }
  ScratchFolder scratch;
  int files = 0;
};

using Variants = ::testing::Types<std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(PortableBackend, Variants);

// Reads to the end through the public interface. A failed open is reported and gives an empty
// vector, while a failing read ends the loop and leaves what was delivered so far.
std::vector<unsigned char> readAll(IBaseStorage* s, const char16_t* name) {
  std::unique_ptr<IBaseStream> stream;
  EXPECT_EQ(s->OpenStream(name, kModeRead, &stream), kOk);
  std::vector<unsigned char> out;
  if (!stream) return out;
  // 777 does not divide the 2032 bytes of a block, so reads straddle the boundaries: the third one
  // covers bytes 1554 to 2330 and crosses at 2032.
  unsigned char buffer[777];
  std::uint64_t got = 0;
  while (stream->Read(buffer, sizeof buffer, &got) == kOk && got > 0) out.insert(out.end(), buffer, buffer + got);
  return out;
}

TYPED_TEST(PortableBackend, OpensEitherVariantAndReadsTheWholeTree) {
  Node tree = sampleTree();
  // Without the 32-unit name, which is listed but can never be opened.
  tree.children.erase(std::remove_if(tree.children.begin(), tree.children.end(),
                                     [](const Node& n) { return n.name.size() == 32; }),
                      tree.children.end());
  auto root = this->open(this->write(tree));
  ASSERT_TRUE(root);
  // The variant is detected from the file, since openPortableStorage is given no hint about the
  // offset width.
  EXPECT_EQ(root->HasLargeOffsets(), sizeof(TypeParam) == 8);
  Seen seen = snapshot(root.get());
  // Entry order is file order; sizes are not reported while listing.
  std::vector<std::u16string> order;
  for (const Node& c : tree.children) order.push_back(c.name);
  EXPECT_EQ(seen.order, order);
  EXPECT_EQ(seen.children[u"Five"].size, 5000u);
  EXPECT_EQ(seen.children[u"Five"].listedSize, 0u);
  EXPECT_TRUE(seen.children[u"Five"].data == pattern(5000, 1));
  // 86400 is the default of PortableOptions::created, which the writer puts in the header of each
  // element.
  EXPECT_EQ(seen.children[u"Five"].time, 86400);
  EXPECT_TRUE(seen.children[u"Empty"].data.empty());
  EXPECT_TRUE(seen.children[u"Dir"].children[u"Deeper"].children[u"Deepest"].data == pattern(9000, 3));
  EXPECT_TRUE(seen.children[u"Dir"].children[u"Inner"].data == pattern(2032, 2));
}

// Lookup folds case and accepts at most 31 units, although a directory entry has room for 32. The
// stream with the longer name is in the container and still cannot be opened.
TYPED_TEST(PortableBackend, NamesIgnoreCaseAndStopAt31Units) {
  auto root = this->open(this->write(sampleTree()));
  ASSERT_TRUE(root);
  EXPECT_EQ(readAll(root.get(), u"vantoversion"), bytesOf("3.5\nunicode\nx64\n"));
  EXPECT_EQ(readAll(root.get(), std::u16string(31, u'N').c_str()), bytesOf("thirty-one"));
  std::unique_ptr<IBaseStream> s;
  EXPECT_EQ(root->OpenStream(std::u16string(32, u'm').c_str(), kModeRead, &s), kFileNotFound);
  std::unique_ptr<IBaseStorage> sub;
  // The same overlong name gives a different result for each kind of open: kFileNotFound for a
  // stream, kFail for a storage.
  EXPECT_EQ(root->OpenStorage(std::u16string(32, u'm').c_str(), kModeRead, &sub), kFail);
  // Two names that differ in case only: the later entry wins in the index.
  EXPECT_EQ(readAll(root.get(), u"case"), bytesOf("upper"));
  EXPECT_EQ(readAll(root.get(), u"Case"), bytesOf("upper"));
}

// Separates three outcomes: a name that is absent, a name of the other kind, and a change refused
// because the container was opened for reading.
TYPED_TEST(PortableBackend, KindsAndMissingNamesGiveTheirResults) {
  auto root = this->open(this->write(sampleTree()));
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStream> s;
  EXPECT_EQ(root->OpenStream(u"Missing", kModeRead, &s), kFileNotFound);
  EXPECT_EQ(root->OpenStream(u"Dir", kModeRead, &s), kFail);
  EXPECT_EQ(root->OpenStream(u"Missing", kModeReadWrite, &s), kFail);  // would create: read-only file
  // The three failed opens above must leave the output pointer empty.
  EXPECT_EQ(s, nullptr);
  std::unique_ptr<IBaseStorage> sub;
  EXPECT_EQ(root->OpenStorage(u"Five", kModeRead, &sub), kFail);
  EXPECT_EQ(sub, nullptr);
  ASSERT_EQ(root->OpenStorage(u"dir", kModeRead, &sub), kOk);
  EXPECT_EQ(sub->HasLargeOffsets(), sizeof(TypeParam) == 8);
  EXPECT_EQ(sub->Commit(), kFail);  // only a root commits

  // Every change fails in a container opened for reading.
  std::unique_ptr<IBaseStream> created;
  EXPECT_EQ(root->CreateStream(u"New", kModeCreateReadWrite, &created), kFail);
  std::unique_ptr<IBaseStorage> createdStorage;
  EXPECT_EQ(root->CreateStorage(u"NewDir", kModeReadWriteShared, &createdStorage), kFail);
  EXPECT_EQ(root->DestroyElement(u"Five"), kFail);
  // The lookup comes before the refusal: a missing name gives kFileNotFound, while the existing
  // Five gives kFail. MoveElementTo below keeps the same order.
  EXPECT_EQ(root->DestroyElement(u"Missing"), kFileNotFound);
  EXPECT_EQ(root->MoveElementTo(u"Missing", sub.get(), u"x", 1), kFileNotFound);
  EXPECT_EQ(root->MoveElementTo(u"Five", sub.get(), u"x", 1), kFail);
  std::unique_ptr<IBaseStream> five;
  // An existing stream does open for read and write here. The refusal shows only in the count, as
  // Write returns kOk with 0 bytes written; the 9 proves that the count was set.
  ASSERT_EQ(root->OpenStream(u"Five", kModeReadWrite, &five), kOk);
  std::uint64_t written = 9;
  EXPECT_EQ(five->Write("abc", 3, &written), kOk);
  EXPECT_EQ(written, 0u);
}

TYPED_TEST(PortableBackend, SeekStaysInsideAStreamOpenedForReading) {
  auto root = this->open(this->write(sampleTree()));
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(root->OpenStream(u"Five", kModeRead, &s), kOk);
  std::uint64_t at = 0, got = 0;
  // Seeking from the end is refused on a stream opened for reading, even with an offset of 0.
  EXPECT_EQ(s->Seek(0, kSeekEnd), kFail);
  EXPECT_EQ(s->Seek(4000, kSeekSet), kOk);
  EXPECT_EQ(s->Seek(1001, kSeekCur), kFail);  // past the end
  // 4000 + 1001 is 5001, one past the size, and the refused seek must leave the position at 4000.
  EXPECT_EQ(s->Tell(&at), kOk);
  EXPECT_EQ(at, 4000u);
  // 4000 - 1968 = 2032, the first byte of the second block, so the read below is compared with the
  // pattern from index 2032.
  EXPECT_EQ(s->Seek(-1968, kSeekCur), kOk);  // back across a block boundary
  unsigned char buffer[100];
  EXPECT_EQ(s->Read(buffer, 100, &got), kOk);
  EXPECT_EQ(got, 100u);
  auto expected = pattern(5000, 1);
  EXPECT_TRUE(std::equal(buffer, buffer + 100, expected.begin() + 2032));
  // The position equal to the size is allowed. Reading there is the normal end of data: kOk with 0
  // bytes.
  EXPECT_EQ(s->Seek(5000, kSeekSet), kOk);
  EXPECT_EQ(s->Read(buffer, 100, &got), kOk);
  EXPECT_EQ(got, 0u);
}

TYPED_TEST(PortableBackend, FiveThousandBytesTakeThreeBlocks) {
  auto root = this->open(this->write(sampleTree()));
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(root->OpenStream(u"Five", kModeRead, &s), kOk);
  auto* p = static_cast<IPortableStream*>(s.get());
  // Two blocks hold 4064 bytes, too few for 5000, and three hold 6096. The stream accessor has to
  // match the variant, hence the choice by sizeof(TypeParam).
  const auto& header = sizeof(TypeParam) == 4 ? p->stream32()->header().blockCount : p->stream64()->header().blockCount;
  EXPECT_EQ(header, 3u);
  // The block data sizes are 2048, 1024 and 4096 less 16 bytes. A setting of 0 gives the smallest
  // of these, and 5000 does not carry over unchanged.
  EXPECT_EQ(portable::blockDataSizeFor(2048), 2032u);
  EXPECT_EQ(portable::blockDataSizeFor(0), 1008u);
  EXPECT_EQ(portable::blockDataSizeFor(5000), 4080u);
}

TYPED_TEST(PortableBackend, ReadsFetchEachBlockAddressOnce) {
  // 40 full blocks and 17 bytes make 81297 bytes in 41 blocks. Reads of 333 bytes return to the
  // same block several times, so an address looked up on every read would push the counter far
  // above 41.
  Node tree = storageNode(u"", {streamNode(u"Long", pattern(40 * 2032 + 17, 5))});
  auto root = this->open(this->write(tree));
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(root->OpenStream(u"Long", kModeRead, &s), kOk);
  auto* p = static_cast<IPortableStream*>(s.get());
  // A lambda, so that the counter is read afresh at each check, from whichever of the two stream
  // types is present.
  auto fetches = [&] { return p->stream32() ? p->stream32()->blockFetches() : p->stream64()->blockFetches(); };
  std::vector<unsigned char> buffer(333);
  std::uint64_t got = 0, total = 0;
  while (s->Read(buffer.data(), 333, &got) == kOk && got > 0) total += got;
  EXPECT_EQ(total, 40u * 2032 + 17);
  EXPECT_EQ(fetches(), 41u);  // one per block
  // The second pass starts again at block 0. An address kept only for the current block would be
  // fetched again here and raise the count.
  ASSERT_EQ(s->Seek(0, kSeekSet), kOk);
  while (s->Read(buffer.data(), 333, &got) == kOk && got > 0) {
  }
  EXPECT_EQ(fetches(), 41u);  // the addresses stayed valid
}

TYPED_TEST(PortableBackend, EnumerationDeliversEntriesThenFalse) {
  auto root = this->open(this->write(storageNode(u"", {streamNode(u"a", {}), storageNode(u"b", {})})));
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseEnumStorages> e;
  ASSERT_EQ(root->EnumElements(&e), kOk);
  char16_t name[kEnumNameCapacity];
  // Both outputs start at 9, a value that Next must overwrite, so a result left unset cannot pass
  // for a correct one.
  std::uint8_t isStream = 9;
  std::uint64_t size = 9;
  ASSERT_EQ(e->Next(name, &isStream, &size), kOk);
  EXPECT_EQ(std::u16string(name), u"a");
  EXPECT_EQ(isStream, 1);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(e->Next(name, &isStream, &size), kOk);
  EXPECT_EQ(isStream, 0);
  // Running out of entries is reported as kFalse, which differs from both kOk and a failure.
  EXPECT_EQ(e->Next(name, &isStream, &size), kFalse);
}

// An existing file of other content and a file that does not exist give the same kFail.
TYPED_TEST(PortableBackend, NeitherVariantMeansFailure) {
  std::u16string path = this->scratch.join(u"plain.txt");
  ASSERT_TRUE(writeFileBytes(path, std::vector<unsigned char>(10000, 'x')));
  std::unique_ptr<IBaseStorage> s;
  EXPECT_EQ(openPortableStorage(path.c_str(), &s), kFail);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(openPortableStorage(this->scratch.join(u"missing").c_str(), &s), kFail);
}

// --- damaged containers -------------------------------------------------------------------------------------

template <class T>
void storeHeader(void* database, std::uint32_t id, const std::vector<unsigned char>& value) {
  // The key is the one the writer used, so the stored value replaces the element's header. The
  // database comes as void* because PortableOptions has no type parameter; T must be the variant
  // it was written with.
  unsigned char key[16];
  portable::headerKey(id, key);
  ASSERT_TRUE(storeRecord(*static_cast<filedb::FileDB<T>*>(database), key, value));
}

TYPED_TEST(PortableBackend, DamagedRecordsFailCleanly) {
  using T = TypeParam;
  // Identifiers in the sample: 1 root, 2 VantoVersion, 3 Five, ..., 9 Dir.
  struct Case {
    const char* what;
    std::function<void(void*)> damage;
    // Whether openPortableStorage must succeed. When it is false, the expectation for Five is not
    // looked at.
    bool rootOpens;
    // For damage to the stream "Five" (5000 bytes, 3 blocks of 2032): -1 when it must not open, else the most
    // bytes a read of everything may deliver.
    std::int64_t fiveAtMost;
  };
  // Equals the block data size of the default setting 2048. A header built with it changes just
  // the field under test and keeps the division into blocks.
  const std::uint32_t d = 2032;
  const std::int64_t whole = 5000;
  // Cases on identifier 1 damage the root directory, those on 3 the stream Five. The directory
  // size 8 * 40 + 39 = 359 still covers the eight entries in full, so the tree stays usable. A
  // size far past three blocks is bounded by them: 3 * 2032 = 6096 bytes, more than the 5000
  // written, because the writer stores whole blocks padded with zeros.
  std::vector<Case> cases = {
      {"root record too short",
       [](void* db) { storeRecord(*static_cast<filedb::FileDB<T>*>(db), portable::kRootKey, {0, 8, 0}); }, false, 0},
      {"root directory header too short", [](void* db) { storeHeader<T>(db, 1, {1, 0, 0, 0}); }, false, 0},
      {"root directory of the wrong kind", [&](void* db) { storeHeader<T>(db, 1, headerValue<T>(2, d, 1, 0, 0)); },
       false, 0},
      {"directory larger than its blocks",
       [&](void* db) { storeHeader<T>(db, 1, headerValue<T>(1, d, 1, 0x7FFFFFF0u, 86400)); }, false, 0},
      {"directory size not a multiple of 40",
       [&](void* db) { storeHeader<T>(db, 1, headerValue<T>(1, d, 1, 8 * 40 + 39, 86400)); }, true, whole},
      {"block data size below 1008", [](void* db) { storeHeader<T>(db, 3, headerValue<T>(2, 1000, 5, 5000, 0)); },
       true, -1},
      {"header too short", [](void* db) { storeHeader<T>(db, 3, std::vector<unsigned char>(12, 0)); }, true, -1},
      {"absurd block count", [&](void* db) { storeHeader<T>(db, 3, headerValue<T>(2, d, 0xFFFFFFFF, 5000, 0)); },
       true, -1},
      {"block count below the size", [&](void* db) { storeHeader<T>(db, 3, headerValue<T>(2, d, 2, 5000, 0)); },
       true, 2 * 2032},
      {"size past the blocks", [&](void* db) { storeHeader<T>(db, 3, headerValue<T>(2, d, 3, 0xFFFFFF00u, 0)); },
       true, 3 * 2032},
      {"block record shorter than D",
       [&](void* db) {
         // Block index 1 shrinks to 100 bytes. None of them may be delivered, so reading stops
         // after block 0 with 2032 bytes.
         unsigned char key[16];
         portable::blockKey(3, 1, key);
         storeRecord(*static_cast<filedb::FileDB<T>*>(db), key, std::vector<unsigned char>(100, 7));
       },
       true, 2032},
      {"missing block record",
       [&](void* db) {
         // Without the last block, index 2, the first two still deliver 4064 bytes.
         unsigned char key[16];
         portable::blockKey(3, 2, key);
         filedb::BasicKey<T> k(key, 16);
         static_cast<filedb::FileDB<T>*>(db)->remove(k);
       },
       true, 2 * 2032},
  };
  for (const Case& c : cases) {
    // Each case gets a freshly written container, so one kind of damage cannot hide another.
    PortableOptions options;
    options.afterwards = c.damage;
    std::u16string path = this->write(sampleTree(), options);
    std::unique_ptr<IBaseStorage> root;
    Result r = openPortableStorage(path.c_str(), &root);
    EXPECT_EQ(succeeded(r), c.rootOpens) << c.what;
    if (!root) continue;
    std::unique_ptr<IBaseStream> five;
    Result opened = root->OpenStream(u"Five", kModeRead, &five);
    if (c.fiveAtMost < 0) {
      EXPECT_EQ(opened, kFail) << c.what;
      continue;
    }
    ASSERT_EQ(opened, kOk) << c.what;
    std::vector<unsigned char> buffer(4096);
    std::uint64_t got = 0, total = 0;
    // The limit of 100 reads ends the test even if a damaged size kept the stream delivering data.
    for (int i = 0; i < 100 && five->Read(buffer.data(), 4096, &got) == kOk && got > 0; ++i) total += got;
    EXPECT_LE(total, static_cast<std::uint64_t>(c.fiveAtMost)) << c.what;
    // Below 5000 the count must match exactly, since the undamaged blocks in front have to be
    // readable. For 5000 and 6096 the upper bound is the whole check.
    if (c.fiveAtMost < whole) {
      EXPECT_EQ(total, static_cast<std::uint64_t>(c.fiveAtMost)) << c.what << ": reads up to the damage";
    }
    // Damage to one element, or to the slack of the directory, must not affect a neighbouring
    // stream.
    EXPECT_EQ(readAll(root.get(), u"VantoVersion"), bytesOf("3.5\nunicode\nx64\n")) << c.what;
  }
}

TYPED_TEST(PortableBackend, NameFieldsWithoutNulStopAtTheField) {
  using T = TypeParam;
  PortableOptions options;
  // Runs after the regular container is complete, and replaces block 0 of the root directory. The
  // directory header keeps its size of 40, so exactly one entry is listed.
  options.afterwards = [](void* database) {
    auto& db = *static_cast<filedb::FileDB<T>*>(database);
    // The root directory's single entry: a stream named by 32 bytes with no NUL.
    std::vector<unsigned char> entry(40, 'Z');
    // Identifier 2 and kind 2 (stream) overwrite the first eight Z bytes. The other 32 are the
    // name field, filled to its last byte.
    platform::storeLe32(entry.data(), 2);
    platform::storeLe32(entry.data() + 4, 2);
    unsigned char key[16];
    portable::blockKey(1, 0, key);
    // The record must keep the full 2032 bytes, because a shorter block counts as damage and its
    // content would not be read.
    std::vector<unsigned char> block(2032, 0);
    std::copy(entry.begin(), entry.end(), block.begin());
    ASSERT_TRUE(storeRecord(db, key, block));
  };
  auto root = this->open(this->write(storageNode(u"", {streamNode(u"x", bytesOf("bytes"))}), options));
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseEnumStorages> e;
  ASSERT_EQ(root->EnumElements(&e), kOk);
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t size = 0;
  ASSERT_EQ(e->Next(name, &isStream, &size), kOk);
  EXPECT_EQ(std::u16string(name), std::u16string(32, u'Z'));
  EXPECT_EQ(e->Next(name, &isStream, &size), kFalse);
}

}  // namespace
}  // namespace vanto::storage::testing
