// Writing portable containers of both variants: the record layer's edge cases, the slots' results, and commit
// and revert through the engine's log.
#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "platform/fault_injection.h"
#include "portable_container_writer.h"
#include "platform/filesystem.h"
#include "storage/fs_storage.h"
#include "storage/lib_storage.h"
#include "storage/portable_storage.h"
#include "storage_test_support.h"

namespace vanto::storage::testing {
namespace {

using portable::DataStream;
using portable::DirectoryStream;
using portable::RootDirectoryStream;

// The multiplication alone repeats every 256 bytes, so the shifted index is mixed in to tell one
// stretch of 512 bytes from the next. With seed 1, byte 0 is 1 and byte 512, where 512 * 13 is a
// multiple of 256, is 1 ^ 1 = 0. A block stored or read in the wrong place therefore shows up in a
// comparison.
std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<unsigned char>((i * 13 + seed) ^ (i >> 9));
  return v;
}

// Maps the offset type of a test run to the container variant and to the accessor pair that
// belongs to it, so a test body can be written once for both widths.
template <class T>
struct Variant;
template <>
struct Variant<std::uint32_t> {
  static constexpr PortableVariant kVariant = PortableVariant::Offsets32;
  // The downcast is unchecked: it holds only for storages that come from the portable factories. A
  // folder storage must not be passed here or to the fixture helpers built on it.
  static DirectoryStream<std::uint32_t>* directory(IBaseStorage* s) {
    return static_cast<IPortableStorage*>(s)->directory32();
  }
  static DataStream<std::uint32_t>* stream(IBaseStream* s) { return static_cast<IPortableStream*>(s)->stream32(); }
};
template <>
struct Variant<std::uint64_t> {
  static constexpr PortableVariant kVariant = PortableVariant::Offsets64;
  static DirectoryStream<std::uint64_t>* directory(IBaseStorage* s) {
    return static_cast<IPortableStorage*>(s)->directory64();
  }
  static DataStream<std::uint64_t>* stream(IBaseStream* s) { return static_cast<IPortableStream*>(s)->stream64(); }
};

template <class T>
class PortableWriting : public ::testing::Test {
 protected:
  using V = Variant<T>;
  std::u16string path(const std::u16string& name) { return scratch.join(name + u".db"); }
  // EXPECT is used because the fatal assertions of GoogleTest need a function returning void.
  // After a failure the pointer may be null, which is why callers follow up with ASSERT_TRUE.
  std::unique_ptr<IBaseStorage> create(const std::u16string& name, bool useLog = false, std::uint32_t r = 2048) {
    std::unique_ptr<IBaseStorage> s;
    EXPECT_EQ(createPortableStorage(path(name).c_str(), V::kVariant, r, useLog, &s), kOk);
    return s;
  }
  // Takes the same short name as create, and the earlier storage on that file is closed by the
  // tests before they call this.
  std::unique_ptr<IBaseStorage> reopen(const std::u16string& name, bool useLog = false) {
    std::unique_ptr<IBaseStorage> s;
    EXPECT_EQ(openPortableStorageForWriting(path(name).c_str(), useLog, &s), kOk);
    return s;
  }
  // Hands out the database that the open storage itself works on, so the record checks look at the
  // same state as the slots and need no second opening of the file.
  static filedb::FileDB<T>* database(IBaseStorage* root) { return V::directory(root)->root()->database(); }
  // How many block records element id has in the file (counting up from block 0).
  static std::uint32_t blockRecords(IBaseStorage* root, std::uint32_t id) {
    // The first missing key ends the count, so records behind a gap would not be counted. For
    // three blocks the keys 0, 1 and 2 are found and 3 is not, which returns 3; an element without
    // block 0 gives 0.
    std::uint32_t n = 0;
    for (;; ++n) {
      unsigned char k[16];
      portable::blockKey(id, n, k);
      filedb::KeyAddress<T> a(k, sizeof k);
      if (!database(root)->fetch(a)) return n;
    }
  }
  // The tests take the number while the stream is open and keep it, since the records of a closed
  // or destroyed element can still be looked up by it.
  static std::uint32_t idOf(IBaseStream* s) { return V::stream(s)->identifier(); }
  // Fetched anew for each check rather than kept, because the values change with writes and
  // resizing; the stream has to be open.
  static const portable::ElementHeader<T>& header(IBaseStream* s) { return V::stream(s)->header(); }

  // A failed ASSERT leaves this helper only; the calling test goes on and meets the consequences
  // in its own checks.
  static void write(IBaseStream* s, const std::vector<unsigned char>& bytes) {
    std::uint64_t put = 0;
    ASSERT_EQ(s->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &put), kOk);
    ASSERT_EQ(put, bytes.size());
  }
  // Works through the interface slots alone, so it serves folders as well as portable containers.
  // A stream that cannot be opened gives an empty vector, the same as an empty stream. The
  // 1000-byte buffer does not divide the block size of 2032: the third read covers bytes 2000 to
  // 2999 and so crosses from block 0 into block 1.
  static std::vector<unsigned char> read(IBaseStorage* s, const char16_t* name) {
    std::unique_ptr<IBaseStream> stream;
    std::vector<unsigned char> out;
    if (failed(s->OpenStream(name, kModeRead, &stream))) return out;
    unsigned char buffer[1000];
    std::uint64_t got = 0;
    while (stream->Read(buffer, sizeof buffer, &got) == kOk && got > 0) out.insert(out.end(), buffer, buffer + got);
    return out;
  }
  // Keeps the order in which the enumerator delivers the elements; several tests compare that
  // order and not just the set of names.
  static std::vector<std::u16string> names(IBaseStorage* s) {
    std::vector<std::u16string> out;
    std::unique_ptr<IBaseEnumStorages> e;
    if (failed(s->EnumElements(&e))) return out;
    char16_t name[kEnumNameCapacity];
    std::uint8_t isStream = 0;
    std::uint64_t size = 0;
    while (e->Next(name, &isStream, &size) == kOk) out.emplace_back(name);
    return out;
  }

  // Belongs to the fixture, so it outlives the storages and streams that are local to a test body.
  // Those close their files before the folder is removed.
  ScratchFolder scratch;
};

using Variants = ::testing::Types<std::uint32_t, std::uint64_t>;
// Each test below runs once per offset type. The helpers are called through this-> because the
// base class depends on the type parameter.
TYPED_TEST_SUITE(PortableWriting, Variants);

TYPED_TEST(PortableWriting, BlocksFollowTheSize) {
  auto root = this->create(u"blocks");
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(root->CreateStream(u"S", kModeCreateReadWrite, &s), kOk);
  const std::uint32_t id = this->idOf(s.get());
  // A new, empty stream has one block record and size 0.
  EXPECT_EQ(this->header(s.get()).size, 0u);
  // Creation leaves one block although the size is 0, whereas setting the size to 0 leaves none.
  // The first row of the table below therefore already changes the count from 1 to 0.
  EXPECT_EQ(this->header(s.get()).blockCount, 1u);
  EXPECT_EQ(this->blockRecords(root.get(), id), 1u);

  // Growth and shrinking, in a table: (size asked for, blocks expected with D = 2032).
  struct Case {
    std::uint64_t size;
    std::uint32_t blocks;
  };
  // The count is the size divided by 2032, rounded up: 2033 needs 2, and 5000 needs 3 because two
  // blocks hold 4064 and 936 bytes remain. The row with 4064 shrinks to an exact multiple, where
  // an extra empty block would be wrong. The rows run on one stream, so their order decides which
  // steps grow and which shrink.
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2032, 1}, Case{2033, 2}, Case{5000, 3}, Case{4064, 2}, Case{0, 0}}) {
    ASSERT_TRUE(Variant<TypeParam>::stream(s.get())->setSize(static_cast<TypeParam>(c.size))) << c.size;
    EXPECT_EQ(this->header(s.get()).blockCount, c.blocks) << c.size;
    // The header's count and the records really present are checked apart: a shrink that only
    // lowered the count would leave records behind.
    EXPECT_EQ(this->blockRecords(root.get(), id), c.blocks) << c.size;
  }

  // 5000 bytes written into a new stream with R = 2048: three blocks, size 5000, read back whole.
  std::unique_ptr<IBaseStream> five;
  ASSERT_EQ(root->CreateStream(u"Five", kModeCreateReadWrite, &five), kOk);
  this->write(five.get(), pattern(5000, 1));
  EXPECT_EQ(this->header(five.get()).blockCount, 3u);
  EXPECT_EQ(this->header(five.get()).size, 5000u);
  five.reset();
  s.reset();
  // Opened as "five" though created as "Five", so this also checks that lookup ignores case.
  EXPECT_EQ(this->read(root.get(), u"five"), pattern(5000, 1));
}

TYPED_TEST(PortableWriting, WriteOnlyOpeningStartsAfreshAndSeekExtends) {
  auto root = this->create(u"afresh");
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(root->CreateStream(u"S", kModeCreateReadWrite, &s), kOk);
  this->write(s.get(), pattern(9000, 2));
  const std::uint32_t id = this->idOf(s.get());
  s.reset();
  // Four blocks hold 8128 of the 9000 bytes, and the remaining 872 take a fifth.
  EXPECT_EQ(this->blockRecords(root.get(), id), 5u);
  // Mode 2: every block record goes, one new block, empty.
  ASSERT_EQ(root->OpenStream(u"S", kModeWrite, &s), kOk);
  EXPECT_EQ(this->header(s.get()).size, 0u);
  EXPECT_EQ(this->blockRecords(root.get(), id), 1u);
  // Starts at a value other than 0 so that the check below proves Read has set it.
  std::uint64_t got = 7;
  unsigned char byte = 0;
  EXPECT_EQ(s->Read(&byte, 1, &got), kOk);  // not readable in mode 2
  EXPECT_EQ(got, 0u);
  // Seeking past the end extends; backwards is refused for a write-only stream.
  EXPECT_EQ(s->Seek(3000, kSeekSet), kOk);
  // Looked at before anything is written: the seek itself extends the stream, not the next write.
  EXPECT_EQ(this->header(s.get()).size, 3000u);
  EXPECT_EQ(s->Seek(10, kSeekSet), kFail);
  // These bytes are found at 3000 to 3002 afterwards, so the refused seek has to leave the
  // position where it was.
  this->write(s.get(), {1, 2, 3});
  s.reset();
  std::vector<unsigned char> back = this->read(root.get(), u"S");
  ASSERT_EQ(back.size(), 3003u);
  EXPECT_EQ(back[3000], 1);
  EXPECT_EQ(back[3002], 3);
}

TYPED_TEST(PortableWriting, RemovedEntryIsTakenByTheLast) {
  auto root = this->create(u"entries");
  ASSERT_TRUE(root);
  for (const char16_t* n : {u"first", u"second", u"third"}) {
    std::unique_ptr<IBaseStream> s;
    ASSERT_EQ(root->CreateStream(n, kModeCreateReadWrite, &s), kOk);
  }
  // The name differs in case from the stored one and must still match.
  EXPECT_EQ(root->DestroyElement(u"FIRST"), kOk);
  // The last entry moves into the freed place instead of the others closing up: first, second,
  // third becomes third, second.
  EXPECT_EQ(this->names(root.get()), (std::vector<std::u16string>{u"third", u"second"}));
  EXPECT_EQ(root->DestroyElement(u"first"), kFileNotFound);
  root.reset();
  // Reading the order again from a fresh opening shows that the moved entry was stored and not
  // just changed in memory.
  root = this->reopen(u"entries");
  ASSERT_TRUE(root);
  EXPECT_EQ(this->names(root.get()), (std::vector<std::u16string>{u"third", u"second"}));
}

TYPED_TEST(PortableWriting, NewIdentifierIsStoredAtOnce) {
  // A container written by the test writer: root 1 and elements 2 to 7, so the root record holds 7.
  Node tree;
  tree.storage = true;
  for (int i = 0; i < 6; ++i) {
    Node n;
    n.name = u"e" + std::u16string(1, char16_t(u'0' + i));
    tree.children.push_back(n);
  }
  ASSERT_TRUE(writePortableContainer<TypeParam>(this->path(u"ids"), tree));
  auto root = this->reopen(u"ids");
  ASSERT_TRUE(root);
  auto* r = Variant<TypeParam>::directory(root.get())->root();
  EXPECT_EQ(r->lastIdentifier(), 7u);
  EXPECT_EQ(r->newId(), 8u);
  // Fetched while the storage is still open and without a commit, so the new number has to be in
  // the record as soon as newId returns. Were it written only later, an identifier could be handed
  // out twice.
  filedb::KeyData<TypeParam> record(portable::kRootKey, sizeof portable::kRootKey);
  ASSERT_TRUE(this->database(root.get())->fetch(record));
  ASSERT_EQ(record.valueLength, 8u);
  // The last identifier given out is the little-endian 32-bit number at offset 4 of the 8-byte
  // value.
  EXPECT_EQ(platform::loadLe32(record.valueBytes + 4), 8u);
}

TYPED_TEST(PortableWriting, StoragesNestAndDestroyWithEverythingInThem) {
  auto root = this->create(u"nest");
  ASSERT_TRUE(root);
  std::uint32_t deepId = 0;
  {
    // The inner block closes both storages and the stream before their tree is destroyed below.
    std::unique_ptr<IBaseStorage> a, b;
    ASSERT_EQ(root->CreateStorage(u"A", kModeReadWriteShared, &a), kOk);
    EXPECT_EQ(root->CreateStorage(u"a", kModeReadWriteShared, &b), kFail);  // exists, whatever the case
    ASSERT_EQ(a->CreateStorage(u"B", kModeReadWriteShared, &b), kOk);
    std::unique_ptr<IBaseStream> s;
    ASSERT_EQ(b->CreateStream(u"deep", kModeCreateReadWrite, &s), kOk);
    this->write(s.get(), pattern(4100, 3));
    // Kept because the name can no longer lead to the stream once its directory is gone; only the
    // identifier still finds its records.
    deepId = this->idOf(s.get());
    EXPECT_EQ(b->Commit(), kFail);  // only the root commits
  }
  EXPECT_EQ(root->DestroyElement(u"A"), kOk);
  EXPECT_TRUE(this->names(root.get()).empty());
  // The stream had three blocks (4100 bytes are 2 * 2032 + 36). A result of 0 says that block 0 is
  // gone; the header lies under a key of its own and is looked up separately below.
  EXPECT_EQ(this->blockRecords(root.get(), deepId), 0u);
  unsigned char k[16];
  portable::headerKey(deepId, k);
  filedb::KeyData<TypeParam> h(k, sizeof k);
  EXPECT_FALSE(this->database(root.get())->fetch(h));
}

TYPED_TEST(PortableWriting, NamesTheFormCannotHoldAreRefused) {
  auto root = this->create(u"names");
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStream> s;
  // 31 units is the longest name accepted; the next line goes one beyond it.
  EXPECT_EQ(root->CreateStream(std::u16string(31, u'x').c_str(), kModeCreateReadWrite, &s), kOk);
  EXPECT_EQ(root->CreateStream(std::u16string(32, u'y').c_str(), kModeCreateReadWrite, &s), kFail);
  EXPECT_EQ(root->CreateStream(u"", kModeCreateReadWrite, &s), kFail);
  // A unit above U+00FF would be stored as a zero byte that cuts the name: refused, and no entry stays behind.
  EXPECT_EQ(root->CreateStream(u"ab\u4e2dc", kModeCreateReadWrite, &s), kFail);
  // U+00FC and U+00DF lie below the limit of U+00FF, so a name outside ASCII is accepted as long
  // as each unit fits.
  EXPECT_EQ(root->CreateStream(u"Gr\u00fc\u00dfe", kModeCreateReadWrite, &s), kOk);
  s.reset();
  // Exactly the two accepted names are listed, so none of the refused calls left an entry.
  EXPECT_EQ(this->names(root.get()), (std::vector<std::u16string>{std::u16string(31, u'x'), u"Gr\u00fc\u00dfe"}));
  std::unique_ptr<IBaseStorage> sub;
  EXPECT_EQ(root->CreateStorage(std::u16string(32, u'z').c_str(), kModeReadWriteShared, &sub), kFail);
  // The limits hold for the new name of a move as well, not only on creation.
  EXPECT_EQ(root->MoveElementTo(u"Gr\u00fc\u00dfe", root.get(), std::u16string(32, u'z').c_str(), 0), kFail);
}

TYPED_TEST(PortableWriting, MovesStayInTheirFileAndCopiesCrossFilesAndVariants) {
  auto root = this->create(u"move");
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStorage> dir;
  ASSERT_EQ(root->CreateStorage(u"Dir", kModeReadWriteShared, &dir), kOk);
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(root->CreateStream(u"S", kModeCreateReadWrite, &s), kOk);
  this->write(s.get(), pattern(3000, 4));
  const std::uint32_t id = this->idOf(s.get());
  s.reset();

  // Renaming in place, then moving into another directory of the same file: identifier and records stay.
  EXPECT_EQ(root->MoveElementTo(u"S", root.get(), u"T", 0), kOk);
  EXPECT_EQ(root->MoveElementTo(u"T", dir.get(), u"U", 0), kOk);
  EXPECT_EQ(this->names(root.get()), (std::vector<std::u16string>{u"Dir"}));
  ASSERT_EQ(dir->OpenStream(u"U", kModeRead, &s), kOk);
  // An unchanged identifier shows that only directory entries were rewritten; a copy followed by a
  // deletion would have given the stream a new one.
  EXPECT_EQ(this->idOf(s.get()), id);
  s.reset();
  EXPECT_EQ(this->blockRecords(root.get(), id), 2u);
  // A directory into itself is refused.
  EXPECT_EQ(root->MoveElementTo(u"Dir", dir.get(), u"Self", 0), kFail);
  EXPECT_EQ(root->MoveElementTo(u"Dir", dir.get(), u"Self", 1), kFail);
  // Onto an existing name without copying: refused, both kept.
  ASSERT_EQ(dir->CreateStream(u"Other", kModeCreateReadWrite, &s), kOk);
  s.reset();
  // "other" clashes with "Other" because the destination name, too, is compared without regard to
  // case.
  EXPECT_EQ(dir->MoveElementTo(u"U", dir.get(), u"other", 0), kFail);
  EXPECT_EQ(this->read(dir.get(), u"U"), pattern(3000, 4));

  // Another file of this variant: a move fails, a copy works.
  auto same = this->create(u"same");
  ASSERT_TRUE(same);
  EXPECT_EQ(root->MoveElementTo(u"Dir", same.get(), u"Dir", 0), kFail);
  // The copy starts from the directory that the line above failed to move, so the refusal must
  // have left the source in place.
  EXPECT_EQ(root->MoveElementTo(u"Dir", same.get(), u"Copied", 1), kOk);
  // The other variant: the same.
  std::unique_ptr<IBaseStorage> other;
  const PortableVariant otherVariant =
      sizeof(TypeParam) == 4 ? PortableVariant::Offsets64 : PortableVariant::Offsets32;
  // The record size differs too (4096 against 2048), so the copy is tried between files that agree
  // neither in offset width nor in record size.
  ASSERT_EQ(createPortableStorage(this->path(u"other").c_str(), otherVariant, 4096, false, &other), kOk);
  EXPECT_EQ(root->MoveElementTo(u"Dir", other.get(), u"Dir", 0), kFail);
  EXPECT_EQ(root->MoveElementTo(u"Dir", other.get(), u"Dir", 1), kOk);
  for (IBaseStorage* target : {same.get(), other.get()}) {
    std::unique_ptr<IBaseStorage> copied;
    ASSERT_EQ(target->OpenStorage(target == same.get() ? u"Copied" : u"Dir", kModeRead, &copied), kOk);
    EXPECT_EQ(this->read(copied.get(), u"U"), pattern(3000, 4));
    // Besides the bytes, the copy keeps the order of the entries.
    EXPECT_EQ(this->names(copied.get()), (std::vector<std::u16string>{u"U", u"Other"}));
  }
  // The source is untouched by the copies.
  EXPECT_EQ(this->names(dir.get()), (std::vector<std::u16string>{u"U", u"Other"}));
}

TYPED_TEST(PortableWriting, OtherBackendsAreReachedByTheGenericMoveAndCopy) {
  auto root = this->create(u"generic");
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(root->CreateStream(u"S", kModeCreateReadWrite, &s), kOk);
  this->write(s.get(), pattern(70000, 8));
  s.reset();
  const std::u16string folderPath = this->scratch.join(u"folder");
  ASSERT_TRUE(platform::createDirectory(folderPath));
  IFSStorage folder(folderPath, kGenericRead | kGenericWrite);
  // The copy comes first because the move after it takes S out of the container.
  EXPECT_EQ(root->MoveElementTo(u"S", &folder, u"Copied", 1), kOk);
  EXPECT_EQ(root->MoveElementTo(u"S", &folder, u"Moved", 0), kOk);
  EXPECT_TRUE(this->names(root.get()).empty());
  EXPECT_EQ(this->read(&folder, u"Copied"), pattern(70000, 8));
  EXPECT_EQ(this->read(&folder, u"Moved"), pattern(70000, 8));
  // And back: the folder's generic copy fills the portable container through its slots.
  EXPECT_EQ(folder.CopyTo(root.get()), kOk);
  EXPECT_EQ(this->read(root.get(), u"Moved"), pattern(70000, 8));
}

TYPED_TEST(PortableWriting, ReadOnlyContainersAndStreamsRefuseChanges) {
  auto root = this->create(u"readonly");
  ASSERT_TRUE(root);
  std::unique_ptr<IBaseStream> s;
  ASSERT_EQ(root->CreateStream(u"S", kModeCreateReadWrite, &s), kOk);
  this->write(s.get(), pattern(10, 5));
  s.reset();
  // A stream opened for reading takes 0 bytes and succeeds.
  ASSERT_EQ(root->OpenStream(u"S", kModeRead, &s), kOk);
  // Set to 9 so that the 0 expected below must come from Write: success with nothing taken, not an
  // error code.
  std::uint64_t put = 9;
  EXPECT_EQ(s->Write("abc", 3, &put), kOk);
  EXPECT_EQ(put, 0u);
  s.reset();
  // The writable storage is closed before the facade opens the same file.
  root.reset();

  // Through the facade every portable container is read-only.
  std::unique_ptr<IBaseStorage> facade = openStorageByKind(this->path(u"readonly").c_str());
  ASSERT_TRUE(facade);
  EXPECT_EQ(facade->CreateStream(u"New", kModeCreateReadWrite, &s), kFail);
  EXPECT_EQ(facade->DestroyElement(u"S"), kFail);
  EXPECT_EQ(this->names(facade.get()), (std::vector<std::u16string>{u"S"}));
  EXPECT_EQ(this->read(facade.get(), u"S"), pattern(10, 5));
}

TYPED_TEST(PortableWriting, TheLogKeepsChangesUntilCommitAndRevertDropsThem) {
  {
    // Written without a log and closed at the end of the block, so that S lies in the file itself
    // before the log comes into play.
    auto root = this->create(u"log");
    ASSERT_TRUE(root);
    std::unique_ptr<IBaseStream> s;
    ASSERT_EQ(root->CreateStream(u"S", kModeCreateReadWrite, &s), kOk);
    this->write(s.get(), pattern(7000, 6));
  }
  auto root = this->reopen(u"log", true);
  ASSERT_TRUE(root);
  {
    // Overwriting blocks that lie in the file: they move into the log first, so a revert leaves the file as it was.
    std::unique_ptr<IBaseStream> s;
    ASSERT_EQ(root->OpenStream(u"S", kModeReadWrite, &s), kOk);
    // Bytes 2000 to 2099 straddle the border at 2032: 32 of them fall into block 0 and 68 into
    // block 1, so two stored blocks change.
    ASSERT_EQ(s->Seek(2000, kSeekSet), kOk);
    this->write(s.get(), std::vector<unsigned char>(100, 0xEE));
    std::unique_ptr<IBaseStream> t;
    ASSERT_EQ(root->CreateStream(u"T", kModeCreateReadWrite, &t), kOk);
    this->write(t.get(), pattern(2500, 7));
  }
  std::vector<unsigned char> changed = pattern(7000, 6);
  std::fill(changed.begin() + 2000, changed.begin() + 2100, 0xEE);
  EXPECT_EQ(this->read(root.get(), u"S"), changed);  // pending changes are seen before the commit
  EXPECT_EQ(this->read(root.get(), u"T"), pattern(2500, 7));
  EXPECT_EQ(root->Revert(), kOk);
  // The new stream T is gone from the listing, and the same open storage goes on working after the
  // revert.
  EXPECT_EQ(this->names(root.get()), (std::vector<std::u16string>{u"S"}));
  EXPECT_EQ(this->read(root.get(), u"S"), pattern(7000, 6));

  {
    std::unique_ptr<IBaseStream> s;
    ASSERT_EQ(root->OpenStream(u"S", kModeReadWrite, &s), kOk);
    ASSERT_EQ(s->Seek(2000, kSeekSet), kOk);
    this->write(s.get(), std::vector<unsigned char>(100, 0xEE));
  }
  EXPECT_EQ(root->Commit(), kOk);
  root.reset();  // closing does not commit: only what Commit made durable stays
  root = this->reopen(u"log", true);
  ASSERT_TRUE(root);
  EXPECT_EQ(this->read(root.get(), u"S"), changed);
  {
    std::unique_ptr<IBaseStream> t;
    // Created under the log and never committed, so closing has to drop it.
    ASSERT_EQ(root->CreateStream(u"Lost", kModeCreateReadWrite, &t), kOk);
  }
  root.reset();
  // Opened without a log this time, so the listing shows what the file itself holds.
  root = this->reopen(u"log");
  ASSERT_TRUE(root);
  EXPECT_EQ(this->names(root.get()), (std::vector<std::u16string>{u"S"}));
  // Without a log there is nothing to revert.
  EXPECT_EQ(root->Revert(), kFail);
}

// A container opened for writing and closed without a change keeps its bytes and its time stamp, and no write,
// growth or sync reaches any file (counted through the fault seam): reading, listing and opening streams for
// writing without writing to them is no change. With a log, the count starts after the open, which makes the log.
TYPED_TEST(PortableWriting, ClosedUnchangedLeavesTheFileAlone) {
  {
    auto root = this->create(u"unchanged");
    ASSERT_TRUE(root);
    std::unique_ptr<IBaseStream> s;
    ASSERT_EQ(root->CreateStream(u"S", kModeCreateReadWrite, &s), kOk);
    this->write(s.get(), pattern(5000, 8));
    std::unique_ptr<IBaseStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"Sub", kModeReadWrite, &sub), kOk);
  }
  const std::u16string file = this->path(u"unchanged");
  const std::vector<unsigned char> bytes = readFileBytes(file);
  constexpr std::uint64_t kOneHour = 36000000000ull;  // FILETIME units
  for (bool useLog : {false, true}) {
    for (bool readsFirst : {false, true}) {
      for (platform::faults::Point point :
           {platform::faults::Point::Write, platform::faults::Point::Grow, platform::faults::Point::Sync}) {
        SCOPED_TRACE(::testing::Message() << "log " << useLog << ", reads " << readsFirst << ", kind " << int(point));
        platform::FileTimes times;
        // The stamp is set back an hour so that a write during the round would show as a clearly
        // later time, even if the clock had barely advanced. It is then read again, because the
        // value to compare with is the one the file system really stored.
        ASSERT_TRUE(platform::fileTimes(file, &times));
        ASSERT_TRUE(platform::setLastWriteTime(file, times.lastWrite - kOneHour));
        ASSERT_TRUE(platform::fileTimes(file, &times));
        {
          // Without a log the opening itself must not write either, so counting starts before it.
          if (!useLog) platform::faults::arm(point, 0);
          auto root = this->reopen(u"unchanged", useLog);
          ASSERT_TRUE(root);
          if (useLog) platform::faults::arm(point, 0);
          if (readsFirst) {
            EXPECT_EQ(this->names(root.get()), (std::vector<std::u16string>{u"S", u"Sub"}));
            EXPECT_EQ(this->read(root.get(), u"S"), pattern(5000, 8));
            std::unique_ptr<IBaseStream> s;
            // Both are opened with write access and closed untouched; asking for the right to
            // write must not count as a change.
            EXPECT_EQ(root->OpenStream(u"S", kModeReadWrite, &s), kOk);
            std::unique_ptr<IBaseStorage> sub;
            EXPECT_EQ(root->OpenStorage(u"Sub", kModeReadWrite, &sub), kOk);
          }
        }
        // Read after the inner block has closed the storage, so writes made on closing are counted
        // as well, and before disarm ends the counting.
        EXPECT_EQ(platform::faults::seen(), 0u);
        platform::faults::disarm();
        platform::FileTimes after;
        ASSERT_TRUE(platform::fileTimes(file, &after));
        EXPECT_EQ(after.lastWrite, times.lastWrite);
        EXPECT_TRUE(readFileBytes(file) == bytes);
      }
    }
  }
}

}  // namespace
}  // namespace vanto::storage::testing
