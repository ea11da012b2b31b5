// The portable compound-file reader against the system's structured storage: files that ole32 writes (random
// trees of both versions, streams on both sides of the mini-stream cutoff, empty streams, nested storages,
// many entries) and the committed file written by another program must give the same listing, kinds, sizes,
// modification times and bytes through both.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <random>

#include "platform/text.h"
#include "storage/compound_file_reader.h"
#include "storage/mswin_storage.h"
#include "storage_test_support.h"

namespace vanto::storage::testing {
namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
};

void build(IStorage* storage, const Node& node) {
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  for (const Node& c : node.children) {
    if (c.storage) {
      Com<IStorage> sub;
      ASSERT_EQ(storage->CreateStorage(wide(c.name), mode, 0, 0, &sub.p), S_OK);
      build(sub.p, c);
    } else {
      Com<IStream> s;
      ASSERT_EQ(storage->CreateStream(wide(c.name), mode, 0, 0, &s.p), S_OK);
      ULONG written = 0;
      if (!c.data.empty()) {
        ASSERT_EQ(s.p->Write(c.data.data(), static_cast<ULONG>(c.data.size()), &written), S_OK);
      }
      ASSERT_EQ(written, c.data.size());
    }
  }
}

void writeWithOle32(const std::u16string& path, const Node& tree, int version) {
  STGOPTIONS options{};
  options.usVersion = 1;
  options.ulSectorSize = version == 4 ? 4096 : 512;
  Com<IStorage> root;
  HRESULT hr = StgCreateStorageEx(wide(path), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STGFMT_DOCFILE,
                                  0, &options, nullptr, IID_IStorage, reinterpret_cast<void**>(&root.p));
  ASSERT_EQ(hr, S_OK);
  build(root.p, tree);
  ASSERT_EQ(root.p->Commit(STGC_DEFAULT), S_OK);
}

std::uint64_t fileTime(const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Walks one storage through ole32 and through the reader side by side.
void compare(IStorage* system, const cfb::CompoundFile& file, std::uint32_t storage, const std::string& where) {
  Com<IEnumSTATSTG> e;
  ASSERT_EQ(system->EnumElements(0, nullptr, 0, &e.p), S_OK);
  std::vector<STATSTG> stats;
  for (;;) {
    // The system leaves fields it has nothing for (a stream's times) as they were: start from zero.
    STATSTG st{};
    if (e.p->Next(1, &st, nullptr) != S_OK) break;
    stats.push_back(st);
  }
  const auto& kids = file.children(storage);
  ASSERT_EQ(kids.size(), stats.size()) << where;
  for (std::size_t i = 0; i < stats.size(); ++i) {
    const cfb::Entry& entry = file.entry(kids[i]);
    std::u16string name = platform::fromWide(stats[i].pwcsName);
    CoTaskMemFree(stats[i].pwcsName);
    std::string at = where + "/" + narrow(name);
    EXPECT_EQ(entry.name, name) << at << ": the same order";
    EXPECT_EQ(entry.modified, fileTime(stats[i].mtime)) << at;
    if (stats[i].type == STGTY_STORAGE) {
      EXPECT_EQ(entry.type, cfb::EntryType::Storage) << at;
      Com<IStorage> sub;
      ASSERT_EQ(system->OpenStorage(wide(name), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub.p), S_OK);
      compare(sub.p, file, kids[i], at);
      continue;
    }
    ASSERT_EQ(entry.type, cfb::EntryType::Stream) << at;
    EXPECT_EQ(entry.size, stats[i].cbSize.QuadPart) << at;
    Com<IStream> s;
    ASSERT_EQ(system->OpenStream(wide(name), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s.p), S_OK);
    std::vector<unsigned char> expected(static_cast<std::size_t>(stats[i].cbSize.QuadPart));
    ULONG got = 0;
    if (!expected.empty()) s.p->Read(expected.data(), static_cast<ULONG>(expected.size()), &got);
    ASSERT_EQ(got, expected.size()) << at;
    cfb::StreamChain chain;
    ASSERT_EQ(file.streamChain(kids[i], &chain), kOk) << at;
    std::vector<unsigned char> mine(expected.size());
    std::size_t n = 0;
    EXPECT_TRUE(file.read(chain, 0, mine.data(), mine.size(), &n)) << at;
    EXPECT_EQ(n, mine.size()) << at;
    EXPECT_TRUE(mine == expected) << at << ": bytes differ";
  }
}

void compareFile(const std::u16string& path, const std::string& where) {
  Com<IStorage> system;
  ASSERT_EQ(StgOpenStorage(wide(path), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &system.p), S_OK);
  auto source = std::make_unique<cfb::FileSource>();
  ASSERT_TRUE(source->open(path));
  std::shared_ptr<cfb::CompoundFile> file;
  ASSERT_EQ(cfb::CompoundFile::open(std::move(source), &file), kOk) << where;
  compare(system.p, *file, cfb::CompoundFile::kRoot, where);
}

class Ole32Agreement : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(Ole32Agreement, OnRandomTreesWrittenByOle32) {
  std::mt19937 rng(4711);
  ScratchFolder folder;
  for (int round = 0; round < 12; ++round) {
    Node tree = round < 10 ? randomTree(rng, 3, 6) : randomTree(rng, 1, 120);
    int version = round % 2 ? 4 : 3;
    std::u16string path = folder.join(u"ole" + platform::fromUtf8(std::to_string(round)) + u".cfb");
    writeWithOle32(path, tree, version);
    if (HasFatalFailure()) return;
    std::string where = "round " + std::to_string(round) + " v" + std::to_string(version);
    compareFile(path, where);
    // And both agree with what was written.
    std::unique_ptr<IBaseStorage> root;
    ASSERT_EQ(openCompoundFile(path, &root), kOk);
    expectMatches(tree, snapshot(root.get()), where);
  }
}

std::vector<std::u16string> systemListing(IStorage* storage) {
  std::vector<std::u16string> names;
  Com<IEnumSTATSTG> e;
  if (storage->EnumElements(0, nullptr, 0, &e.p) != S_OK) return names;
  STATSTG st{};
  while (e.p->Next(1, &st, nullptr) == S_OK) {
    names.push_back(platform::fromWide(st.pwcsName));
    CoTaskMemFree(st.pwcsName);
    st = STATSTG{};
  }
  return names;
}

std::vector<std::u16string> readerListing(const cfb::CompoundFile& file, std::uint32_t storage) {
  std::vector<std::u16string> names;
  for (std::uint32_t k : file.children(storage)) names.push_back(file.entry(k).name);
  return names;
}

// The system lists one of the twins, the first in the tree's order, as the reader does. (Wine then opens the
// twin that a search from the tree's root meets, which need not be the one it listed; the reader opens the
// one it lists, so listing and contents never disagree.)
TEST_F(Ole32Agreement, ListsOneOfTheNamesThatDifferOnlyInCase) {
  ScratchFolder folder;
  for (int version : {3, 4}) {
    std::u16string path = folder.join(u"twins" + platform::fromUtf8(std::to_string(version)) + u".cfb");
    ASSERT_TRUE(writeFileBytes(path, writeCompoundFile(caseTwinsTree(), version)));
    Com<IStorage> system;
    ASSERT_EQ(StgOpenStorage(wide(path), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &system.p), S_OK);
    auto source = std::make_unique<cfb::FileSource>();
    ASSERT_TRUE(source->open(path));
    std::shared_ptr<cfb::CompoundFile> file;
    ASSERT_EQ(cfb::CompoundFile::open(std::move(source), &file), kOk);
    EXPECT_EQ(systemListing(system.p), readerListing(*file, cfb::CompoundFile::kRoot)) << version;
    Com<IStorage> y;
    ASSERT_EQ(system.p->OpenStorage(L"Y", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &y.p), S_OK);
    std::uint32_t readerY = 0;
    ASSERT_TRUE(file->findChild(cfb::CompoundFile::kRoot, u"Y", &readerY));
    EXPECT_EQ(systemListing(y.p), readerListing(*file, readerY)) << version;
  }
}

TEST_F(Ole32Agreement, OnTheFileWrittenByLibgsf) {
  compareFile(platform::fromUtf8(VANTO_STORAGE_TEST_DATA "/written_by_libgsf.ole"), "libgsf");
}

}  // namespace
}  // namespace vanto::storage::testing
