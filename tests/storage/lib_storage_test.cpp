// The storage facade: opening containers of every form by path, reading streams whole and by lines, the
// library's last error and the error texts.
#include <gtest/gtest.h>

#include "container_forms.h"
#include "platform/error.h"
#include "storage/lib_storage.h"

namespace vanto::storage::testing {
namespace {

using LibStorage::File;
using LibStorage::Folder;

// Writes the same tree of streams and storages as a container of each form and reads it back
// through the facade, then checks how a path is matched to a backend and how failures turn into
// codes and text. The data goes from a Node tree through writeContainer and openStorage to a
// Folder and its File objects, which hand out raw bytes with read or pieces of text with readLine.
// The last error outlives a single call, so tests plant a known code and look whether a call has
// changed it.
std::vector<unsigned char> utf16le(const std::u16string& text, bool mark) {
  std::vector<unsigned char> out;
  if (mark) out = {0xFF, 0xFE};
  for (char16_t c : text) {
    out.push_back(static_cast<unsigned char>(c));
    out.push_back(static_cast<unsigned char>(c >> 8));
  }
  return out;
}

class Facade : public ::testing::TestWithParam<Form> {
 protected:
  // A function that returns a value cannot use ASSERT, so a failure gives null here and the caller
  // must check the folder before using it. The path is fixed, which allows one container in a
  // test.
  std::unique_ptr<Folder> open(const Node& tree) {
    std::u16string path = scratch.join(u"container");
    EXPECT_TRUE(writeContainer(GetParam(), path, tree));
    std::uint64_t capacity = 1024;
    std::vector<char16_t> message(1024, 0);
    auto folder = LibStorage::openStorage(path.c_str(), &capacity, message.data());
    EXPECT_TRUE(folder) << narrow(message.data());
    return folder;
  }
  ScratchFolder scratch;
};

// count is the room in units with the closing zero included, so a line longer than count - 1 comes
// back in several pieces. A null from readLine ends the list.
std::vector<std::u16string> lines(File* file, std::uint64_t count = 100) {
  std::vector<std::u16string> out;
  std::vector<char16_t> buffer(static_cast<std::size_t>(count));
  while (file->readLine(buffer.data(), count)) out.emplace_back(buffer.data());
  return out;
}

TEST_P(Facade, OpensEveryFormAndSkipsAByteOrderMark) {
  Node tree;
  tree.storage = true;
  tree.children = {streamNode(u"Marked", utf16le(u"one\r\ntwo\nlast", true)),
                   streamNode(u"Plain", bytesOf("3.5\r\nunicode\nx64")),
                   streamNode(u"Empty", {})};
  Node sub;
  sub.name = u"Sub";
  sub.storage = true;
  sub.children = {streamNode(u"Inner", bytesOf("inner"))};
  tree.children.push_back(sub);
  auto folder = open(tree);
  ASSERT_TRUE(folder);

  auto marked = folder->openFile(u"Marked");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->record()->flags, StreamFile::kUtf16Text);
  // CR LF and a bare line feed both come out as one line feed; the last line has none, and none is
  // added.
  EXPECT_EQ(lines(marked.get()), (std::vector<std::u16string>{u"one\n", u"two\n", u"last"}));
  EXPECT_EQ(marked->readLine(std::vector<char16_t>(10).data(), 10), nullptr);  // ended
  marked.reset();
  marked = folder->openFile(u"Marked");
  unsigned char bytes[8] = {};
  // Asking for zero bytes takes nothing: the next read still starts at the first unit after the
  // mark.
  EXPECT_EQ(marked->read(bytes, 0), 0u);
  EXPECT_EQ(marked->read(bytes, 2), 2u);
  EXPECT_EQ(bytes[0], 'o');  // the mark is behind us
  marked.reset();

  auto plain = folder->openFile(u"Plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->record()->flags, StreamFile::kText);
  char text[64] = {};
  // 3 + 2 + 7 + 1 + 3 = 16 bytes: read keeps the carriage return that readLine drops. The zeroed
  // 64-byte buffer closes the string.
  EXPECT_EQ(plain->read(text, sizeof text), 16u);
  EXPECT_EQ(std::string(text), "3.5\r\nunicode\nx64");
  EXPECT_EQ(plain->read(text, sizeof text), 0u);  // at the end
  plain.reset();
  plain = folder->openFile(u"Plain");
  EXPECT_EQ(lines(plain.get()), (std::vector<std::u16string>{u"3.5\n", u"unicode\n", u"x64"}));
  plain.reset();

  auto empty = folder->openFile(u"Empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(lines(empty.get()).empty());
  empty.reset();

  EXPECT_EQ(folder->openFile(u"Missing"), nullptr);
  auto inner = folder->openFolder(u"Sub");
  ASSERT_TRUE(inner);
  auto innerFile = inner->openFile(u"Inner");
  ASSERT_TRUE(innerFile);
  EXPECT_EQ(lines(innerFile.get()), (std::vector<std::u16string>{u"inner"}));
  innerFile.reset();
  inner.reset();

  LibStorage::setLastErrorFrom(kFileAlreadyExists);
  // A name of 256 units is turned down without touching the last error; a missing name of ordinary
  // length replaces the planted code.
  EXPECT_EQ(folder->openFolder(std::u16string(256, u'a').c_str()), nullptr);
  EXPECT_EQ(LibStorage::lastError(), static_cast<std::uint32_t>(kFileAlreadyExists));  // untouched
  EXPECT_EQ(folder->openFolder(u"Missing"), nullptr);
  EXPECT_NE(LibStorage::lastError(), static_cast<std::uint32_t>(kFileAlreadyExists));
}

TEST_P(Facade, ReadLineCutsLongLinesAndCrossesBufferFills) {
  std::string text(5000, 'a');
  // The first line is 4095 letters and a line feed; 5000 - 4096 = 904 letters are left for the
  // second, followed by two carriage returns and a line feed.
  text[4095] = '\n';
  text += "\r\r\nend";
  Node tree;
  tree.storage = true;
  tree.children = {streamNode(u"Long", bytesOf(text)),
                   streamNode(u"Odd", [] {
                     auto v = utf16le(u"ab\ncd", true);
                     v.push_back('x');  // a lone byte at the end holds no unit
                     return v;
                   }())};
  auto folder = open(tree);
  ASSERT_TRUE(folder);
  auto f = folder->openFile(u"Long");
  ASSERT_TRUE(f);
  std::vector<std::u16string> got = lines(f.get(), 1000);
  // Four full pieces, the rest of the first line, the second line and "end" make seven.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], std::u16string(999, u'a'));
  EXPECT_EQ(got[4], std::u16string(99, u'a') + u"\n");  // 4 * 999 + 99 = 4095 bytes, then the line feed
  EXPECT_EQ(got[5], std::u16string(904, u'a') + u"\n");  // carriage returns dropped
  EXPECT_EQ(got[6], u"end");
  f.reset();
  auto odd = folder->openFile(u"Odd");
  ASSERT_TRUE(odd);
  EXPECT_EQ(lines(odd.get()), (std::vector<std::u16string>{u"ab\n", u"cd"}));
  std::vector<char16_t> small(1);
  // One unit has room for nothing but the closing zero, and the file is at its end as well.
  EXPECT_EQ(odd->readLine(small.data(), 1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllForms, Facade, ::testing::ValuesIn(allForms()),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           // GoogleTest takes letters, digits and underscores in a test name, so
                           // spaces and hyphens in a form's name are replaced.
                           std::string n = formName(info.param);
                           for (char& c : n)
                             if (c == ' ' || c == '-') c = '_';
                           return n;
                         });

// --- opening by kind ----------------------------------------------------------------------------------------

TEST(OpenStorage, ChoosesTheBackendByWhatThePathNames) {
  ScratchFolder scratch;
  Node tree;
  tree.storage = true;
  tree.children = {streamNode(u"VantoVersion", bytesOf("3.8"))};
  // A compound file whatever its name.
  std::u16string cfb = scratch.join(u"project.vanto");
  ASSERT_TRUE(writeContainer(Form::CompoundFile, cfb, tree));
  auto s = openStorageByKind(cfb.c_str());
  ASSERT_TRUE(s);
  // HasLargeOffsets serves as the visible sign of the backend: false for the compound file, true
  // for the folder and Portable64.
  EXPECT_FALSE(s->HasLargeOffsets());
  // A directory is a folder storage (large offsets), never a database file.
  std::u16string dir = scratch.join(u"folder");
  ASSERT_TRUE(writeContainer(Form::Folder, dir, tree));
  s = openStorageByKind(dir.c_str());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->HasLargeOffsets());
  std::unique_ptr<IBaseStorage> sub;
  EXPECT_EQ(s->CreateStorage(u"New", kModeReadWriteShared, &sub), kFail);  // the root is read-only
  std::u16string p64 = scratch.join(u"p64");
  ASSERT_TRUE(writeContainer(Form::Portable64, p64, tree));
  s = openStorageByKind(p64.c_str());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->HasLargeOffsets());
  s.reset();

  // Anything else ends in the portable backend, whose failure gives the system's text.
  std::u16string plain = scratch.join(u"plain.txt");
  ASSERT_TRUE(writeFileBytes(plain, bytesOf("not a container")));
  std::uint64_t capacity = 1024;
  std::vector<char16_t> message(1024, 0);
  EXPECT_EQ(LibStorage::openStorage(plain.c_str(), &capacity, message.data()), nullptr);
  EXPECT_FALSE(std::u16string(message.data()).empty());

  std::u16string missing = scratch.join(u"missing.vanto");
  EXPECT_EQ(LibStorage::openStorage(missing.c_str(), &capacity, message.data()), nullptr);
  std::uint32_t code = LibStorage::lastError();
  EXPECT_TRUE(code == platform::errorFileNotFound() || code == platform::errorPathNotFound()) << code;
  std::u16string text(message.data());
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text, u"Unknown Error");
  EXPECT_NE(text.back(), u'\n');
}

TEST(OpenStorage, PathsOf260UnitsFailAtOnce) {
  ScratchFolder scratch;
  std::u16string base = scratch.join(u"");
  // Keeps 259 - base.size() from wrapping and leaves room for a name; the paths are then exactly
  // 259 and 260 units.
  ASSERT_LT(base.size(), 200u);
  std::u16string p259 = base + std::u16string(259 - base.size(), u'x');
  std::u16string p260 = p259 + u"x";
  LibStorage::setLastErrorFrom(kFileAlreadyExists);
  EXPECT_EQ(openStorageByKind(p260.c_str()), nullptr);
  // The planted code survives, so the path was refused without a lookup that sets an error; the
  // one a unit shorter changes it.
  EXPECT_EQ(LibStorage::lastError(), static_cast<std::uint32_t>(kFileAlreadyExists));
  EXPECT_EQ(openStorageByKind(p259.c_str()), nullptr);  // examined: the file is missing
  EXPECT_NE(LibStorage::lastError(), static_cast<std::uint32_t>(kFileAlreadyExists));
}

// --- error texts --------------------------------------------------------------------------------------------

TEST(FormatErrorText, GivesTheSystemsTextCutAndWithoutLineBreaks) {
  // Filled with a mark instead of zeros, so the closing zero found below must have been written by
  // formatErrorText.
  std::vector<char16_t> message(300, u'#');
  // The system's last error is cleared as well, so that code 0 meets no code left over from an
  // earlier call.
  platform::setLastError(0);
  formatErrorText(300, message.data(), 0, u"C:\\p");
  EXPECT_EQ(std::u16string(message.data()), u"Unknown Error");
  platform::setLastError(0);
  // Five units of room: four letters and the closing zero, hence "Unkn".
  formatErrorText(5, message.data(), 0, u"C:\\p");
  EXPECT_EQ(std::u16string(message.data()), u"Unkn");
  message[0] = u'#';
  formatErrorText(0, message.data(), 0, u"C:\\p");
  EXPECT_EQ(message[0], u'#');  // no room: nothing written

  formatErrorText(300, message.data(), platform::errorFileNotFound(), u"C:\\p");
  std::u16string text(message.data());
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), u'\n');
  EXPECT_NE(text.back(), u'\r');
  EXPECT_EQ(text.find(u"%1"), std::u16string::npos);

  // A structured-storage code whose text names the file: the path takes the place of the insert.
  formatErrorText(300, message.data(), static_cast<std::uint32_t>(kFileNotFound), u"C:\\proj\\x.vanto");
  text = message.data();
  EXPECT_EQ(text.find(u"%1"), std::u16string::npos) << narrow(text);
}

}  // namespace
}  // namespace vanto::storage::testing
