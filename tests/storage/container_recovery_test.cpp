// Recovery of damaged containers: portable containers of both variants that lost records or bytes, and compound
// files with broken chains, give back every intact stream byte for byte; a stream with a missing block comes back
// cut there and is listed; elements whose parent was lost come back under "Recovered".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "compound_file_writer.h"
#include "filedb/file_db.h"
#include "portable_container_writer.h"
#include "storage/container_recovery.h"
#include "storage/lib_storage.h"
#include "storage/portable_records.h"
#include "storage_test_support.h"

namespace vanto::storage::testing {
namespace {

std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return bytes;
}

// Identifiers as the writer hands them out, a directory's children together: 1 root, 2 "docs", 3 "data", 4 "top",
// 5 "docs/long", 6 "docs/short", 7 "data/inner", 8 "data/table", 9 "data/inner/deep".
Node sampleTree() {
  return storageNode(u"", {storageNode(u"docs", {streamNode(u"long", pattern(9000, 1)), streamNode(u"short", pattern(10, 2))}),
                           storageNode(u"data", {storageNode(u"inner", {streamNode(u"deep", pattern(6000, 3))}),
                                                 streamNode(u"table", pattern(4100, 4))}),
                           streamNode(u"top", pattern(2500, 5))});
}

Seen recovered(const std::u16string& path) {
  std::unique_ptr<IBaseStorage> root = openStorageByKind(path.c_str());
  EXPECT_TRUE(root) << narrow(path);
  return root ? snapshot(root.get()) : Seen();
}

const Seen* at(const Seen& root, std::initializer_list<const char16_t*> path) {
  const Seen* s = &root;
  for (const char16_t* name : path) {
    auto it = s->children.find(name);
    if (it == s->children.end()) return nullptr;
    s = &it->second;
  }
  return s;
}

template <class T>
class PortableRecovery : public ::testing::Test {};
using Variants = ::testing::Types<std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(PortableRecovery, Variants);

template <class T>
void removeRecord(filedb::FileDB<T>& db, const unsigned char key[16]) {
  filedb::KeyData<T> k(key, 16);
  EXPECT_TRUE(db.remove(k));
}

TYPED_TEST(PortableRecovery, LostRecordsGiveBackEveryIntactStreamAndCutTheRest) {
  using T = TypeParam;
  ScratchFolder folder;
  const std::u16string damaged = folder.join(u"damaged.vp"), out = folder.join(u"out.vp");
  PortableOptions options;
  options.afterwards = [](void* database) {
    auto& db = *static_cast<filedb::FileDB<T>*>(database);
    unsigned char key[16];
    portable::blockKey(5, 2, key);  // docs/long loses its third block: 4064 of 9000 bytes stay
    removeRecord(db, key);
    portable::headerKey(7, key);  // data/inner is lost: data/inner/deep has no parent any more
    removeRecord(db, key);
  };
  ASSERT_TRUE(writePortableContainer<T>(damaged, sampleTree(), options));
  const std::vector<unsigned char> before = readFileBytes(damaged);

  ContainerRecoveryReport report;
  ASSERT_TRUE(recoverContainer(damaged, out, nullptr, &report)) << narrow(report.problem);
  EXPECT_FALSE(report.complete());
  EXPECT_EQ(readFileBytes(damaged), before) << "the damaged file was written to";
  ASSERT_EQ(report.cut.size(), 1u);
  EXPECT_EQ(report.cut[0].path, u"/docs/long");
  EXPECT_EQ(report.cut[0].size, 9000u);
  EXPECT_EQ(report.cut[0].kept, 2u * 2032u);
  EXPECT_EQ(report.underRecovered, 1u);

  const Seen seen = recovered(out);
  const Seen* cut = at(seen, {u"docs", u"long"});
  ASSERT_TRUE(cut);
  const std::vector<unsigned char> whole = pattern(9000, 1);
  EXPECT_EQ(cut->data, std::vector<unsigned char>(whole.begin(), whole.begin() + 4064));
  ASSERT_TRUE(at(seen, {u"docs", u"short"}));
  EXPECT_EQ(at(seen, {u"docs", u"short"})->data, pattern(10, 2));
  ASSERT_TRUE(at(seen, {u"data", u"table"}));
  EXPECT_EQ(at(seen, {u"data", u"table"})->data, pattern(4100, 4));
  EXPECT_FALSE(at(seen, {u"data", u"inner"}));
  ASSERT_TRUE(at(seen, {u"top"}));
  EXPECT_EQ(at(seen, {u"top"})->data, pattern(2500, 5));
  // Its name was in the lost directory: it is known by its identifier only.
  const Seen* orphan = at(seen, {u"Recovered", u"element 9"});
  ASSERT_TRUE(orphan) << "children of the root: " << seen.children.size();
  EXPECT_EQ(orphan->data, pattern(6000, 3));
  EXPECT_EQ(std::unique_ptr<IBaseStorage>(openStorageByKind(out.c_str()))->HasLargeOffsets(), sizeof(T) == 8);
}

// Bytes overwritten in the file itself: the header, a block record's key and value, an element's header record.
TYPED_TEST(PortableRecovery, OverwrittenBytesLoseOnlyTheRecordsTheyHit) {
  using T = TypeParam;
  ScratchFolder folder;
  const std::u16string sound = folder.join(u"sound.vp");
  ASSERT_TRUE(writePortableContainer<T>(sound, sampleTree()));
  const std::vector<unsigned char> original = readFileBytes(sound);
  // Where the record of a key lies in the file: its key bytes, followed by its value.
  auto recordAt = [&](const unsigned char key[16]) {
    auto it = std::search(original.begin(), original.end(), key, key + 16);
    EXPECT_NE(it, original.end());
    return static_cast<std::size_t>(it - original.begin());
  };
  unsigned char block[16], header[16];
  portable::blockKey(5, 1, block);  // docs/long, its second block
  portable::headerKey(3, header);   // data
  struct Case {
    const char* name;
    std::size_t from, length;
    std::vector<CutElement> cut;
    std::uint64_t underRecovered;
  };
  const Case cases[] = {
      {"the header", 0, 40, {}, 0},
      {"a block record", recordAt(block), 16 + 2032, {{u"/docs/long", 9000, 2032}}, 0},
      {"a header record", recordAt(header), 16 + portable::ElementHeader<T>::kValueSize, {}, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = original;
    for (std::size_t i = c.from; i < c.from + c.length; ++i) bytes[i] = static_cast<unsigned char>(i * 13 + 1);
    const std::u16string suffix(1, char16_t(u'0' + n++));
    const std::u16string damaged = folder.join(u"d" + suffix + u".vp"), out = folder.join(u"o" + suffix + u".vp");
    ASSERT_TRUE(writeFileBytes(damaged, bytes));
    ContainerRecoveryReport report;
    ASSERT_TRUE(recoverContainer(damaged, out, nullptr, &report)) << narrow(report.problem);
    EXPECT_EQ(report.streams, 5u);
    EXPECT_EQ(report.underRecovered, c.underRecovered);
    ASSERT_EQ(report.cut.size(), c.cut.size());
    for (std::size_t i = 0; i < c.cut.size(); ++i) {
      EXPECT_EQ(report.cut[i].path, c.cut[i].path);
      EXPECT_EQ(report.cut[i].size, c.cut[i].size);
      EXPECT_EQ(report.cut[i].kept, c.cut[i].kept);
    }
    EXPECT_EQ(report.complete(), c.from == 0);
    const Seen seen = recovered(out);
    const std::vector<unsigned char> whole = pattern(9000, 1);
    const std::size_t longKept = c.cut.empty() ? whole.size() : 2032;
    ASSERT_TRUE(at(seen, {u"docs", u"long"}));
    EXPECT_EQ(at(seen, {u"docs", u"long"})->data, std::vector<unsigned char>(whole.begin(), whole.begin() + longKept));
    ASSERT_TRUE(at(seen, {u"top"}));
    EXPECT_EQ(at(seen, {u"top"})->data, pattern(2500, 5));
    const bool dataLost = c.underRecovered != 0;
    const Seen* deep = dataLost ? at(seen, {u"Recovered", u"element 7", u"deep"}) : at(seen, {u"data", u"inner", u"deep"});
    const Seen* table = dataLost ? at(seen, {u"Recovered", u"element 8"}) : at(seen, {u"data", u"table"});
    ASSERT_TRUE(deep && table);
    EXPECT_EQ(deep->data, pattern(6000, 3));
    EXPECT_EQ(table->data, pattern(4100, 4));
  }
}

TEST(CompoundFileRecovery, StreamsWithWholeChainsComeBackAndBrokenOnesAreListed) {
  ScratchFolder folder;
  const Node tree = storageNode(u"", {streamNode(u"big", pattern(20000, 1)), streamNode(u"small", pattern(300, 2)),
                                      storageNode(u"sub", {streamNode(u"other", pattern(9000, 3))})});
  Layout layout;
  std::vector<unsigned char> bytes = writeCompoundFile(tree, 3, &layout);
  // Entry order of the writer: the root, then its children in the format's name order ("big", "sub", "small"...):
  // find "big" by its size among the entries and break its chain in the FAT.
  std::uint32_t big = 0;
  for (std::uint32_t i = 1; i < layout.streamStart.size(); ++i) {
    const std::uint64_t offset = directoryEntryOffset(layout, i);
    if (bytes[offset] == 'b' && bytes[offset + 2] == 'i') big = i;
  }
  ASSERT_NE(big, 0u);
  const std::uint32_t first = layout.streamStart[big];
  const std::uint64_t fatEntry = sectorOffset(layout, layout.fatStart) + 4u * first;
  std::memset(&bytes[fatEntry], 0xFF, 4);  // a free sector where the chain should go on
  const std::u16string damaged = folder.join(u"damaged.cfb"), out = folder.join(u"out");
  ASSERT_TRUE(writeFileBytes(damaged, bytes));

  ContainerRecoveryReport report;
  ASSERT_TRUE(recoverContainer(damaged, out, nullptr, &report)) << narrow(report.problem);
  EXPECT_TRUE(report.compoundFile);
  ASSERT_EQ(report.lost.size(), 1u);
  EXPECT_EQ(report.lost[0], u"/big");
  EXPECT_EQ(readFileBytes(damaged), bytes);
  const Seen seen = recovered(out);
  EXPECT_FALSE(at(seen, {u"big"}));
  ASSERT_TRUE(at(seen, {u"small"}));
  EXPECT_EQ(at(seen, {u"small"})->data, pattern(300, 2));
  ASSERT_TRUE(at(seen, {u"sub", u"other"}));
  EXPECT_EQ(at(seen, {u"sub", u"other"})->data, pattern(9000, 3));

  // Into a portable container, and never over an existing target.
  const ContainerForm portable = ContainerForm::Portable64;
  ASSERT_TRUE(recoverContainer(damaged, folder.join(u"out.vp"), &portable, &report)) << narrow(report.problem);
  EXPECT_EQ(at(recovered(folder.join(u"out.vp")), {u"sub", u"other"})->data, pattern(9000, 3));
  EXPECT_FALSE(recoverContainer(damaged, out, nullptr, &report));
  EXPECT_NE(report.problem.find(u"exists already"), std::u16string::npos);
}

}  // namespace
}  // namespace vanto::storage::testing
