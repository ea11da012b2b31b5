// Random sequences of changes to a portable container with the engine's log, against an in-memory model of the
// tree: after every operation the container shows the model; after a revert, and after reopening a committed
// container, it shows the committed model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "platform/ascii_text.h"
#include "storage/portable_storage.h"
#include "storage_test_support.h"

namespace vanto::storage::testing {
namespace {

// One node of the expected tree. A stream uses data and leaves children empty, a storage does the
// reverse, and a default Model is an empty storage, which is how the root starts. Copying a node
// copies the whole subtree below it, and the test relies on that when it takes or restores the
// committed state and when it copies an element.
struct Model {
  bool isStream = false;
  std::u16string name;  // as stored: the case of the first creation
  std::vector<unsigned char> data;
  // Two names that differ only in ASCII case share one key, so a and A can never stand side by
  // side; name keeps the spelling that the container must report.
  std::map<std::u16string, Model> children;  // by lowered name
};

using Path = std::vector<std::u16string>;  // lowered names from the root

// Gives the root for an empty path and null when a step is missing. The pointer leads into the
// map, so it survives changes to other entries, but not the removal of its own entry or of a
// storage above it. The test therefore looks paths up again after an erase.
Model* at(Model& root, const Path& path) {
  Model* m = &root;
  for (const std::u16string& p : path) {
    auto it = m->children.find(p);
    if (it == m->children.end()) return nullptr;
    m = &it->second;
  }
  return m;
}

// Lists the tree depth first, parents before their children. A storage goes into both lists, a
// stream only into all, and the starting node into neither. The buffer here is shared by the whole
// recursion, so every push needs its pop; it must be empty at the first call for the paths to
// start at the root.
void collect(const Model& m, Path& here, std::vector<Path>& dirs, std::vector<Path>& all) {
  for (const auto& [key, child] : m.children) {
    here.push_back(key);
    all.push_back(here);
    if (!child.isStream) {
      dirs.push_back(here);
      collect(child, here, dirs, all);
    }
    here.pop_back();
  }
}

// The counts are compared first, so finding every child of the model also proves that the
// container shows nothing extra. The lookup uses the stored name and not the key, which makes a
// wrong case a failure. A fatal failure leaves only the current level of the recursion, so callers
// wrap the call to stop the test.
void expectSame(const Model& m, const Seen& seen, const std::string& where) {
  ASSERT_EQ(seen.children.size(), m.children.size()) << where;
  for (const auto& [key, child] : m.children) {
    auto it = seen.children.find(child.name);
    ASSERT_NE(it, seen.children.end()) << where << "/" << narrow(child.name);
    ASSERT_EQ(it->second.isStream, child.isStream) << where << "/" << narrow(child.name);
    if (child.isStream)
      ASSERT_TRUE(it->second.data == child.data) << where << "/" << narrow(child.name);
    else
      expectSame(child, it->second, where + "/" + narrow(child.name));
  }
}

// Opens the storages along path below root; the last one is returned (root itself for an empty path).
IBaseStorage* open(IBaseStorage* root, const Model& model, const Path& path,
                   std::vector<std::unique_ptr<IBaseStorage>>& chain) {
  // Each storage opened on the way is owned by chain, so the returned pointer is good only until
  // the caller clears it. The path must exist in the model, since a missing key makes the map's at
  // throw.
  IBaseStorage* s = root;
  const Model* m = &model;
  for (const std::u16string& p : path) {
    m = &m->children.at(p);
    std::unique_ptr<IBaseStorage> sub;
    EXPECT_EQ(s->OpenStorage(m->name.c_str(), kModeReadWrite, &sub), kOk);
    if (!sub) return nullptr;
    s = sub.get();
    chain.push_back(std::move(sub));
  }
  return s;
}

// True also when both paths are equal: {a, b} and {a} lie within {a}, but {a} does not lie within
// {a, b}. The size test comes first because std::equal would otherwise read past the end of a
// shorter inner.
bool within(const Path& inner, const Path& outer) {
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

template <class T>
class PortableDifferential : public ::testing::Test {};
using Variants = ::testing::Types<std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(PortableDifferential, Variants);

TYPED_TEST(PortableDifferential, RandomChangesMatchTheModel) {
  const PortableVariant variant = sizeof(TypeParam) == 4 ? PortableVariant::Offsets32 : PortableVariant::Offsets64;
  // The names a and A have the same key, and the list is short, so creations, moves and copies
  // often meet an existing entry.
  const std::vector<std::u16string> names = {u"a", u"A", u"b", u"Cc", u"d\u00e9", u"e"};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    ScratchFolder scratch;
    const std::u16string path = scratch.join(u"diff.db");
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::unique_ptr<IBaseStorage> root;
    ASSERT_EQ(createPortableStorage(path.c_str(), variant, 2048, true, &root), kOk);
    // Nothing is committed yet, so a revert before the first commit is expected to give an empty
    // root.
    Model model, committed;
    for (int step = 0; step < 120; ++step) {
      // The list starts with one empty path, the root, which collect does not add. There is thus
      // always a storage to pick, and pick never divides by zero.
      std::vector<Path> dirs{{}}, all;
      Path here;
      collect(model, here, dirs, all);
      // Operation 8, and operations 2 to 6 while the tree is empty, match no branch; such a step
      // only compares the container with the model again.
      const int op = static_cast<int>(pick(9));
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
                               std::to_string(op);
      std::vector<std::unique_ptr<IBaseStorage>> chain;
      if (op <= 1) {  // create a stream or a storage
        const Path& d = dirs[pick(dirs.size())];
        const std::u16string name = names[pick(names.size())];
        IBaseStorage* s = open(root.get(), model, d, chain);
        ASSERT_TRUE(s) << what;
        Model* parent = at(model, d);
        const std::u16string key = platform::lowerAscii(name);
        auto existing = parent->children.find(key);
        if (op == 0) {
          std::unique_ptr<IBaseStream> stream;
          const Result r = s->CreateStream(name.c_str(), kModeCreateReadWrite, &stream);
          // Creating a stream over a storage must fail, while creating it over a stream empties
          // that stream.
          if (existing != parent->children.end() && !existing->second.isStream) {
            EXPECT_EQ(r, kFail) << what;
          } else {
            ASSERT_EQ(r, kOk) << what;
            Model& m = parent->children[key];
            // Only an entry inserted just now has an empty name. Creating A where a exists
            // therefore leaves the name a.
            if (m.name.empty()) m.name = name;
            m.isStream = true;
            m.data.clear();
          }
        } else {
          std::unique_ptr<IBaseStorage> sub;
          const Result r = s->CreateStorage(name.c_str(), kModeReadWrite, &sub);
          // Unlike a stream, a storage is refused when its name is taken by an element of either
          // kind.
          EXPECT_EQ(r, existing == parent->children.end() ? kOk : kFail) << what;
          if (succeeded(r)) parent->children[key].name = name;
        }
      } else if (op == 2 && !all.empty()) {  // write inside or at the end of a stream
        const Path& p = all[pick(all.size())];
        Model* m = at(model, p);
        if (!m->isStream) continue;
        Path d(p.begin(), p.end() - 1);
        IBaseStorage* s = open(root.get(), model, d, chain);
        std::unique_ptr<IBaseStream> stream;
        ASSERT_EQ(s->OpenStream(m->name.c_str(), kModeReadWrite, &stream), kOk) << what;
        // The offset runs from 0 up to and including the size, so a write may append but never
        // leaves a gap.
        const std::size_t offset = pick(m->data.size() + 1);
        std::vector<unsigned char> bytes(pick(6000) + 1);
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
        ASSERT_EQ(stream->Seek(static_cast<std::int64_t>(offset), kSeekSet), kOk) << what;
        std::uint64_t put = 0;
        ASSERT_EQ(stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &put), kOk) << what;
        ASSERT_EQ(put, bytes.size()) << what;
        // Only a write that passes the old end makes the stream longer: with 5000 bytes, 3000
        // bytes at 4000 give 7000, but 3000 bytes at 1000 leave 5000.
        if (m->data.size() < offset + bytes.size()) m->data.resize(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), m->data.begin() + static_cast<std::ptrdiff_t>(offset));
      } else if (op == 3 && !all.empty()) {  // shrink a stream
        const Path& p = all[pick(all.size())];
        Model* m = at(model, p);
        if (!m->isStream) continue;
        IBaseStorage* s = open(root.get(), model, Path(p.begin(), p.end() - 1), chain);
        std::unique_ptr<IBaseStream> stream;
        ASSERT_EQ(s->OpenStream(m->name.c_str(), kModeReadWrite, &stream), kOk) << what;
        const std::size_t size = pick(m->data.size() + 1);
        auto* ps = static_cast<IPortableStream*>(stream.get());
        // The stream offers a 32-bit or a 64-bit interface, and the one that is not null takes the
        // new size. The size picked never exceeds the current one, so this only shrinks the stream
        // or leaves it alone.
        ASSERT_TRUE(ps->stream32() ? ps->stream32()->setSize(static_cast<std::uint32_t>(size))
                                   : ps->stream64()->setSize(size))
            << what;
        m->data.resize(size);
      } else if ((op == 4 || op == 5) && !all.empty()) {  // move (or rename) and copy
        const Path& p = all[pick(all.size())];
        const Path& d = dirs[pick(dirs.size())];
        const Path from(p.begin(), p.end() - 1);
        const std::u16string newName = names[pick(names.size())];
        const std::u16string newKey = platform::lowerAscii(newName);
        const bool copy = op == 5;
        std::vector<std::unique_ptr<IBaseStorage>> other;
        IBaseStorage* s = open(root.get(), model, from, chain);
        IBaseStorage* t = d == from ? s : open(root.get(), model, d, other);
        Model* source = at(model, p);
        Model* target = at(model, d);
        // Moving an element onto its own key is a rename that may change the case, such as a to A,
        // and must succeed. Copying it onto itself must fail.
        const bool sameEntry = d == from && newKey == p.back();
        auto clash = target->children.find(newKey);
        // A stream copied onto another stream replaces it; other copies onto existing names merge or fail
        // part-way, which this model does not follow.
        if (copy && clash != target->children.end() && !sameEntry && !(source->isStream && clash->second.isStream))
          continue;
        const bool replaces = copy && clash != target->children.end() && !sameEntry;
        // Refused are a target that is the element itself or lies below it, and a taken name,
        // except for a rename onto the same key and for a stream copied over another stream.
        const bool refused =
            within(d, p) || (clash != target->children.end() && !(sameEntry && !copy) && !replaces);
        const Result r = s->MoveElementTo(source->name.c_str(), t, newName.c_str(), copy ? 1 : 0);
        if (refused) {
          EXPECT_EQ(r, kFail) << what;
          continue;
        }
        ASSERT_EQ(r, kOk) << what;
        // The copy is made before the erase below, because source points into the entry that a
        // move removes. A replaced stream keeps its stored name: copying b as A over a leaves a.
        // The target is then looked up again, and it still exists because targets inside the moved
        // element were refused.
        Model moved = *source;
        moved.name = replaces ? clash->second.name : newName;
        other.clear();
        chain.clear();
        if (!copy) at(model, from)->children.erase(p.back());
        at(model, d)->children[newKey] = moved;
      } else if (op == 6 && !all.empty()) {  // destroy
        const Path& p = all[pick(all.size())];
        IBaseStorage* s = open(root.get(), model, Path(p.begin(), p.end() - 1), chain);
        // Destroying a storage takes everything below it along, as erasing the entry does in the
        // model.
        ASSERT_EQ(s->DestroyElement(at(model, p)->name.c_str()), kOk) << what;
        at(model, Path(p.begin(), p.end() - 1))->children.erase(p.back());
      } else if (op == 7) {
        chain.clear();
        if (pick(3) == 0) {
          what += " revert";
          ASSERT_EQ(root->Revert(), kOk) << what;
          model = committed;
        } else {
          ASSERT_EQ(root->Commit(), kOk) << what;
          committed = model;
          what += " commit";
          // Reopened after every commit: the file holds the committed state.
          root.reset();
          ASSERT_EQ(openPortableStorageForWriting(path.c_str(), true, &root), kOk) << what;
        }
      }
      chain.clear();
      ASSERT_NO_FATAL_FAILURE(expectSame(model, snapshot(root.get()), what));
    }
    // What is not committed is gone after reopening.
    root.reset();
    ASSERT_EQ(openPortableStorageForWriting(path.c_str(), true, &root), kOk);
    ASSERT_NO_FATAL_FAILURE(expectSame(committed, snapshot(root.get()), "seed " + std::to_string(seed) + " end"));
  }
}

// Every read size and offset, against the bytes written: streams written in sequence (their blocks lie one after
// another, read in runs), two streams written in turns (their blocks alternate), and a stream rewritten under the
// log (its changed blocks lie in the log) before and after the commit that moves them into the file at new places.
// Each read is also made by a second stream object that reads the same bytes block by block. Large blocks (of
// blockData bytes) are also read from every offset near each block boundary.
void expectEveryRead(IBaseStorage* root, const std::u16string& name, const std::vector<unsigned char>& data,
                     const std::string& where, std::uint32_t blockData) {
  const std::uint32_t sizes[] = {1, 15, 16, 17, 2031, 2032, 2033, 4064, 4097, 6100, 20000, 65536, 70001, 140000};
  std::unique_ptr<IBaseStream> stream, blockwise;
  ASSERT_EQ(root->OpenStream(name.c_str(), kModeRead, &stream), kOk) << where;
  ASSERT_EQ(root->OpenStream(name.c_str(), kModeRead, &blockwise), kOk) << where;
  std::vector<unsigned char> seen(140000), single(blockData);
  std::vector<std::size_t> offsets;
  // Up to 4100 the offsets go 0, 1, 3, 7, 8, 10, 14 and so on, which puts some on both sides of
  // the block boundaries at 2032 and 4064; after that they advance by 1999. An offset equal to the
  // size is allowed and must read nothing.
  for (std::size_t offset = 0; offset <= data.size(); offset += offset < 4100 ? 1 + offset % 7 : 1999)
    offsets.push_back(offset);
  // Adds 14 offsets for each boundary, from 20 bytes before it to 19 after. The data must reach at
  // least that far past its last boundary, or the subtraction from the size below would wrap
  // around; the callers' tails of 77, 500 and 1500 bytes ensure it.
  if (blockData > 4100)
    for (std::size_t boundary = blockData; boundary < data.size(); boundary += blockData)
      for (std::size_t offset = boundary - 20; offset <= boundary + 20; offset += 3) offsets.push_back(offset);
  for (std::size_t offset : offsets) {
    for (std::uint32_t size : sizes) {
      ASSERT_EQ(stream->Seek(static_cast<std::int64_t>(offset), kSeekSet), kOk);
      std::uint64_t got = 0;
      ASSERT_EQ(stream->Read(seen.data(), size, &got), kOk) << where;
      // A read that meets the end still succeeds and reports the shorter count.
      const std::size_t expect = std::min<std::size_t>(size, data.size() - offset);
      ASSERT_EQ(got, expect) << where << " offset " << offset << " size " << size;
      ASSERT_TRUE(std::equal(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(expect),
                             data.begin() + static_cast<std::ptrdiff_t>(offset)))
          << where << " offset " << offset << " size " << size;
    }
    // The same bytes read in pieces that never span two blocks.
    ASSERT_EQ(blockwise->Seek(static_cast<std::int64_t>(offset), kSeekSet), kOk);
    // The distance to the end of the current block: with blocks of 2032 bytes, offset 2000 gives
    // 32 and offset 4064 gives 2032. It is never zero and never more than the buffer single holds.
    const std::uint32_t piece = static_cast<std::uint32_t>(blockData - offset % blockData);
    std::uint64_t got = 0;
    ASSERT_EQ(blockwise->Read(single.data(), piece, &got), kOk) << where;
    ASSERT_EQ(got, std::min<std::size_t>(piece, data.size() - offset)) << where;
    ASSERT_TRUE(std::equal(single.begin(), single.begin() + static_cast<std::ptrdiff_t>(got),
                           data.begin() + static_cast<std::ptrdiff_t>(offset)))
        << where << " offset " << offset;
  }
}

std::vector<unsigned char> randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(size);
  for (unsigned char& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

void writeAt(IBaseStream* stream, std::size_t offset, const unsigned char* bytes, std::size_t size) {
  ASSERT_EQ(stream->Seek(static_cast<std::int64_t>(offset), kSeekSet), kOk);
  std::uint64_t put = 0;
  ASSERT_EQ(stream->Write(bytes, static_cast<std::uint32_t>(size), &put), kOk);
  ASSERT_EQ(put, size);
}

// The block sizes of the reads: the default (read through the engine's read-ahead window) and large blocks (read
// straight into the caller's buffer), each with streams of some dozens of blocks and of a few.
struct ReadLayout {
  // blockData must be the number of content bytes that one block holds under blockSizeSetting, 16
  // fewer in both layouts used, because the boundary offsets are computed from it. The other two
  // count full blocks; each stream gets a partial block on top.
  std::uint32_t blockSizeSetting, blockData, sequenceBlocks, turnBlocks;
};

template <class T>
void expectEveryReadOf(const ReadLayout& layout) {
  const PortableVariant variant = sizeof(T) == 4 ? PortableVariant::Offsets32 : PortableVariant::Offsets64;
  const std::uint32_t d = layout.blockData;
  ScratchFolder scratch;
  const std::u16string path = scratch.join(u"reads.db");
  std::vector<unsigned char> inSequence = randomBytes(layout.sequenceBlocks * d + 500, 1);
  std::vector<unsigned char> first = randomBytes(layout.turnBlocks * d + 77, 2);
  std::vector<unsigned char> second = randomBytes(layout.turnBlocks * d + 1500, 3);
  {
    // The streams are declared after root and so are destroyed before it, and this scope closes
    // them all before the file is opened again.
    std::unique_ptr<IBaseStorage> root;
    ASSERT_EQ(createPortableStorage(path.c_str(), variant, layout.blockSizeSetting, false, &root), kOk);
    std::unique_ptr<IBaseStream> a, b, c;
    ASSERT_EQ(root->CreateStream(u"Sequence", kModeCreateReadWrite, &a), kOk);
    ASSERT_NO_FATAL_FAILURE(writeAt(a.get(), 0, inSequence.data(), inSequence.size()));
    ASSERT_EQ(root->CreateStream(u"First", kModeCreateReadWrite, &b), kOk);
    ASSERT_EQ(root->CreateStream(u"Second", kModeCreateReadWrite, &c), kOk);
    // The loop follows second, the longer stream. With 12 blocks of 2032 bytes, first has 24461
    // bytes and second 25884: the turn at 24000 writes the last 461 bytes of first, and the turn
    // at 25500 writes only the last 384 of second.
    for (std::size_t at = 0; at < second.size(); at += 1500) {
      if (at < first.size()) {
        const std::size_t n = std::min<std::size_t>(1500, first.size() - at);
        ASSERT_NO_FATAL_FAILURE(writeAt(b.get(), at, first.data() + at, n));
      }
      const std::size_t n = std::min<std::size_t>(1500, second.size() - at);
      ASSERT_NO_FATAL_FAILURE(writeAt(c.get(), at, second.data() + at, n));
    }
    ASSERT_EQ(root->Commit(), kOk);
    ASSERT_NO_FATAL_FAILURE(expectEveryRead(root.get(), u"Sequence", inSequence, "written", d));
    ASSERT_NO_FATAL_FAILURE(expectEveryRead(root.get(), u"First", first, "in turns", d));
    ASSERT_NO_FATAL_FAILURE(expectEveryRead(root.get(), u"Second", second, "in turns", d));
  }
  std::unique_ptr<IBaseStorage> root;
  ASSERT_EQ(openPortableStorageForWriting(path.c_str(), true, &root), kOk);
  {
    std::unique_ptr<IBaseStream> a;
    ASSERT_EQ(root->OpenStream(u"Sequence", kModeReadWrite, &a), kOk);
    const std::vector<unsigned char> changes = randomBytes(3000, 4);
    // One change starts inside the first block, one 5 bytes before a boundary and one exactly on a
    // boundary: 100, 20315 and 60960 for the small blocks. All end before the stream does, so its
    // length stays the same and the copy into inSequence stays in range.
    for (std::size_t at : {std::size_t(100), std::size_t((layout.sequenceBlocks / 4) * d - 5),
                           std::size_t((layout.sequenceBlocks * 3 / 4) * d)}) {
      ASSERT_NO_FATAL_FAILURE(writeAt(a.get(), at, changes.data(), changes.size()));
      std::copy(changes.begin(), changes.end(), inSequence.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectEveryRead(root.get(), u"Sequence", inSequence, "rewritten, in the log", d));
  ASSERT_EQ(root->Commit(), kOk);
  ASSERT_NO_FATAL_FAILURE(expectEveryRead(root.get(), u"Sequence", inSequence, "rewritten, committed", d));
  root.reset();
  ASSERT_EQ(openPortableStorage(path.c_str(), &root), kOk);
  ASSERT_NO_FATAL_FAILURE(expectEveryRead(root.get(), u"Sequence", inSequence, "rewritten, reopened", d));
  // Second was not rewritten, so this shows that the commit of the changes to Sequence left its
  // bytes as they were.
  ASSERT_NO_FATAL_FAILURE(expectEveryRead(root.get(), u"Second", second, "reopened", d));
}

TYPED_TEST(PortableDifferential, EveryReadSizeAndOffsetGivesTheBytesWritten) {
  const ReadLayout layouts[] = {{2048, 2032, 40, 12}, {65536, 65520, 6, 3}};
  for (const ReadLayout& layout : layouts) {
    SCOPED_TRACE("blocks of " + std::to_string(layout.blockData) + " bytes");
    ASSERT_NO_FATAL_FAILURE(expectEveryReadOf<TypeParam>(layout));
  }
}

}  // namespace
}  // namespace vanto::storage::testing
