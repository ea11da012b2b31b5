// Converting containers between forms: every ordered pair of forms this platform writes, there and back, keeps
// names, kinds, tree and bytes; what a form cannot hold is refused and leaves nothing at the target.
#include <gtest/gtest.h>

#include "container_forms.h"
#include "platform/filesystem.h"
#include "storage/compound_file_reader.h"
#include "storage/container_conversion.h"
#include "storage/lib_storage.h"
#include "storage_test_support.h"

namespace vanto::storage::testing {
namespace {

// A stream of size bytes whose contents depend on its name, so that swapped streams show.
Node patternStream(const std::u16string& name, std::size_t size) {
  std::vector<unsigned char> data;
  for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<unsigned char>(i * 7 + name.size()));
  return streamNode(name, std::move(data));
}

// Nested storages, an empty storage, streams of 0, 1, one block (2032), 5000 and 70000 bytes, and names beyond
// ASCII that every form can hold.
Node sampleTree() {
  return storageNode(u"", {patternStream(u"VantoVersion", 16), patternStream(u"Zero", 0), patternStream(u"One", 1),
                           patternStream(u"Block", 2032),
                           storageNode(u"Gr\u00fc\u00dfe", {patternStream(u"Five", 5000), patternStream(u"\u00c9t\u00e9", 3),
                                                             storageNode(u"Deeper", {patternStream(u"Big", 70000)}),
                                                             storageNode(u"Empty", {})})});
}

// The tree as the reader of its form shows it, without order and times.
struct Tree {
  std::map<std::u16string, Tree> children;
  bool isStream = false;
  std::vector<unsigned char> data;
  bool operator==(const Tree& o) const { return isStream == o.isStream && data == o.data && children == o.children; }
};

Tree treeOf(const Seen& seen) {
  Tree t;
  t.isStream = seen.isStream;
  t.data = seen.data;
  for (const auto& [name, child] : seen.children) t.children[name] = treeOf(child);
  return t;
}

Tree read(const std::u16string& path) {
  std::unique_ptr<IBaseStorage> s = openStorageByKind(path.c_str());
  EXPECT_TRUE(s) << narrow(path);
  if (!s) return {};
  return treeOf(snapshot(s.get()));
}

// A compound file as the project's own reader shows it: under Wine the facade reads compound files with ole32,
// so both readers see every compound file that ole32 wrote.
void ownReaderTree(const cfb::CompoundFile& file, std::uint32_t storage, Tree* tree) {
  for (std::uint32_t child : file.children(storage)) {
    Tree& t = tree->children[file.entry(child).name];
    if (file.isStorage(child)) {
      ownReaderTree(file, child, &t);
      continue;
    }
    t.isStream = true;
    cfb::StreamChain chain;
    ASSERT_EQ(file.streamChain(child, &chain), kOk);
    t.data.resize(static_cast<std::size_t>(chain.size));
    std::size_t got = 0;
    ASSERT_TRUE(t.data.empty() || file.read(chain, 0, t.data.data(), t.data.size(), &got));
    ASSERT_EQ(got, t.data.size());
  }
}

Tree readOwn(const std::u16string& path) {
  auto source = std::make_unique<cfb::FileSource>();
  EXPECT_TRUE(source->open(path));
  std::shared_ptr<cfb::CompoundFile> file;
  EXPECT_EQ(cfb::CompoundFile::open(std::move(source), &file), kOk) << narrow(path);
  Tree t;
  if (file) ownReaderTree(*file, cfb::CompoundFile::kRoot, &t);
  return t;
}

struct FormPair {
  Form testForm;
  ContainerForm form;
  const char* name;
};

const std::vector<FormPair>& writableForms() {
  static const std::vector<FormPair> forms = [] {
    std::vector<FormPair> f = {{Form::Portable32, ContainerForm::Portable32, "portable32"},
                               {Form::Portable64, ContainerForm::Portable64, "portable64"},
                               {Form::Folder, ContainerForm::Folder, "folder"}};
    if (canWriteForm(ContainerForm::CompoundFile))
      f.push_back({Form::CompoundFile, ContainerForm::CompoundFile, "cfb"});
    return f;
  }();
  return forms;
}

TEST(ContainerConversion, EveryPairOfWritableFormsGoesThereAndBack) {
  ScratchFolder scratch;
  const Node tree = sampleTree();
  int n = 0;
  for (const FormPair& a : writableForms()) {
    for (const FormPair& b : writableForms()) {
      if (a.form == b.form) continue;
      const std::string what = std::string(a.name) + " -> " + b.name + " -> " + a.name;
      const std::u16string id = std::u16string(1, char16_t(u'a' + n++));
      const std::u16string start = scratch.join(u"start" + id), there = scratch.join(u"there" + id),
                           back = scratch.join(u"back" + id);
      ASSERT_TRUE(writeContainer(a.testForm, start, tree)) << what;
      std::u16string problem;
      ASSERT_TRUE(convertContainer(start, there, b.form, &problem)) << what << ": " << narrow(problem);
      ASSERT_TRUE(convertContainer(there, back, a.form, &problem)) << what << ": " << narrow(problem);
      const Tree expected = read(start);
      EXPECT_EQ(expected.children.size(), tree.children.size()) << what;
      EXPECT_TRUE(read(there) == expected) << what;
      EXPECT_TRUE(read(back) == expected) << what;
      const std::u16string& compound = b.form == ContainerForm::CompoundFile ? there : back;
      if (a.form == ContainerForm::CompoundFile || b.form == ContainerForm::CompoundFile) {
        EXPECT_TRUE(readOwn(compound) == expected) << what << " (own reader)";
      }
    }
  }
}

TEST(ContainerConversion, ACompoundFileIsReadInWhateverFormIsWritten) {
  ScratchFolder scratch;
  const std::u16string source = scratch.join(u"source.cfb");
  ASSERT_TRUE(writeContainer(Form::CompoundFile, source, sampleTree()));
  const Tree expected = read(source);
  for (const FormPair& f : writableForms()) {
    if (f.form == ContainerForm::CompoundFile) continue;
    const std::u16string target = scratch.join(std::u16string(u"to-") + char16_t(u'0' + int(f.form)));
    std::u16string problem;
    ASSERT_TRUE(convertContainer(source, target, f.form, &problem)) << f.name << ": " << narrow(problem);
    EXPECT_TRUE(read(target) == expected) << f.name;
  }
}

TEST(ContainerConversion, WhatTheTargetCannotHoldIsRefusedAndNothingIsLeft) {
  ScratchFolder scratch;
  struct Case {
    const char* what;
    Node tree;
    ContainerForm form;
    std::u16string path;  // in the message
  };
  const std::u16string long32(32, u'L');
  std::vector<Case> cases = {
      {"a 32-unit name", storageNode(u"", {storageNode(u"Dir", {patternStream(long32, 3)})}), ContainerForm::Portable64,
       u"/Dir/" + long32},
      {"a unit above U+00FF", storageNode(u"", {patternStream(u"ok", 1), patternStream(u"\u4e2d", 1)}),
       ContainerForm::Portable32, u"/\u4e2d"}};
#ifndef _WIN32
  // Names that differ only in case, which a folder here holds and a portable container would merge.
  cases.push_back({"a case clash", storageNode(u"", {patternStream(u"name", 1), patternStream(u"NAME", 2)}),
                   ContainerForm::Portable32, u"/"});
#endif
  int n = 0;
  for (const Case& c : cases) {
    const std::u16string source = scratch.join(u"source" + std::u16string(1, char16_t(u'0' + n)));
    const std::u16string target = scratch.join(u"target" + std::u16string(1, char16_t(u'0' + n++)));
    ASSERT_TRUE(writeContainer(Form::Folder, source, c.tree)) << c.what;
    std::u16string problem;
    EXPECT_FALSE(convertContainer(source, target, c.form, &problem)) << c.what;
    EXPECT_NE(problem.find(c.path), std::u16string::npos) << c.what << ": " << narrow(problem);
    EXPECT_FALSE(platform::pathExists(target)) << c.what;
    EXPECT_FALSE(platform::pathExists(target + u".partial")) << c.what;
  }
  // An existing target is never written over.
  const std::u16string existing = scratch.join(u"existing");
  ASSERT_TRUE(writeFileBytes(existing, bytesOf("keep")));
  std::u16string problem;
  EXPECT_FALSE(convertContainer(scratch.join(u"source0"), existing, ContainerForm::Portable32, &problem));
  EXPECT_EQ(readFileBytes(existing), bytesOf("keep"));
}

}  // namespace
}  // namespace vanto::storage::testing
