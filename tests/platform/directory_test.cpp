// Folder listings, one at a time and all at once, and the two renames.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "scratch_folder.h"

namespace vanto::platform {
namespace {

using vanto::testing::ScratchFolder;

// Reads at most 64 bytes, enough for the one-letter files here. A file that cannot be opened gives
// "<missing>", which differs from the empty string of an empty file.
std::string contentsOf(const std::u16string& path) {
  File f;
  if (!f.open(path, FileAccess::Read, FileCreation::OpenExisting)) return "<missing>";
  std::string out(64, '\0');
  std::size_t got = 0;
  f.readAt(0, out.data(), out.size(), &got);
  out.resize(got);
  return out;
}

TEST(DirectorySearch, DeliversEveryEntryButTheDotsWithKindAndSize) {
  ScratchFolder folder;
  // Maps a name to its folder flag and size. ".x" would be lost if the listing dropped whatever
  // starts with a dot, and the accented name tests the conversion to UTF-16.
  std::map<std::u16string, std::pair<bool, std::uint64_t>> expected = {
      {u".x", {false, 1}}, {u"caf\u00E9", {false, 3}}, {u"sub", {true, 0}}};
#ifndef _WIN32
  expected[u"..."] = {false, 2};  // Windows drops trailing dots from names: there it would be no name at all
#endif
  for (const auto& [name, kind] : expected) {
    if (kind.first) {
      folder.makeFolder(name);
    } else {
      // write() gives the new file's path, and an empty one on failure.
      ASSERT_FALSE(folder.write(name, std::string(static_cast<std::size_t>(kind.second), 'x')).empty());
    }
  }
  std::map<std::u16string, std::pair<bool, std::uint64_t>> seen;
  DirectorySearch search;
  ASSERT_TRUE(search.open(folder.path()));
  DirectoryEntry e;
  while (search.next(&e)) {
    // emplace reports false for a name already seen, so an entry delivered twice fails here.
    EXPECT_TRUE(seen.emplace(e.name, std::make_pair(e.isDirectory, e.size)).second) << toUtf8(e.name);
  }
  EXPECT_FALSE(search.next(&e));  // stays at the end
  EXPECT_EQ(seen, expected);
}

TEST(DirectorySearch, EmptyAndMissingFolders) {
  ScratchFolder folder;
  DirectorySearch search;
  DirectoryEntry e;
  ASSERT_TRUE(search.open(folder.makeFolder(u"empty")));
  EXPECT_FALSE(search.next(&e));
  // The same object was open on another folder before; a failed open must leave it closed, not
  // still on the old one.
  EXPECT_FALSE(search.open(folder / u"missing"));
  EXPECT_FALSE(search.isOpen());
  EXPECT_FALSE(search.next(&e));
  EXPECT_FALSE(listDirectory(folder / u"missing", [](const DirectoryEntry&) { return true; }));
  int visits = 0;
  // The comma operator counts the visit and then returns true.
  EXPECT_TRUE(listDirectory(folder / u"empty", [&](const DirectoryEntry&) { return ++visits, true; }));
  EXPECT_EQ(visits, 0);
}

TEST(DirectorySearch, RemovingEntriesWhileListingEndsTheListing) {
  ScratchFolder folder;
  const std::u16string inner = folder.makeFolder(u"inner");
  std::set<std::u16string> names;
  for (int i = 0; i < 40; ++i) {
    std::u16string name = u"f" + fromUtf8(std::to_string(i));
    ASSERT_FALSE(folder.write(std::u16string(u"inner") + kPathSeparator + name, "x").empty());
    names.insert(name);
  }
  DirectorySearch search;
  ASSERT_TRUE(search.open(inner));
  DirectoryEntry e;
  std::set<std::u16string> removed;
  // Removing entries changes the folder under the open search. The search must still deliver each
  // of the 40 names once, neither skipping nor repeating any.
  while (search.next(&e)) {
    ASSERT_TRUE(names.count(e.name)) << toUtf8(e.name);
    EXPECT_TRUE(removed.insert(e.name).second) << "delivered twice: " << toUtf8(e.name);
    EXPECT_TRUE(removeFile(inner + kPathSeparator + e.name));
  }
  // Closed before the folder is removed, since an open search can keep Windows from deleting it.
  search.close();
  EXPECT_EQ(removed, names);
  // Succeeds only for an empty folder, which confirms that the files are really gone.
  EXPECT_TRUE(removeDirectory(inner));
}

TEST(Rename, MovePathNeverReplacesRenamePathDoes) {
  ScratchFolder folder;
  const std::u16string a = folder.write(u"a", "A"), b = folder.write(u"b", "B");
  // The target exists, so the move must fail and leave both files as they were; the contents tell
  // them apart.
  EXPECT_FALSE(movePath(a, b));
  EXPECT_EQ(contentsOf(a), "A");
  EXPECT_EQ(contentsOf(b), "B");
  const std::u16string c = folder / u"c";
  ASSERT_TRUE(movePath(a, c));
  EXPECT_FALSE(pathExists(a));
  EXPECT_EQ(contentsOf(c), "A");
  // "A" has moved from a to c and now replaces "B" in b.
  ASSERT_TRUE(renamePath(c, b));
  EXPECT_FALSE(pathExists(c));
  EXPECT_EQ(contentsOf(b), "A");
  // Folders move alike.
  folder.makeFolder(u"d");
  ASSERT_TRUE(movePath(folder / u"d", folder / u"e"));
  EXPECT_TRUE(isDirectory(folder / u"e"));
}

}  // namespace
}  // namespace vanto::platform
