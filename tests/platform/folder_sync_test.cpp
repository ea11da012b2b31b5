// FolderSync: which folder holds a name, and that forcing a folder reports what the system reports.
#include <gtest/gtest.h>

#include <string>

#include "platform/folder_sync.h"
#include "platform/text.h"
#include "scratch_folder.h"

namespace vanto::platform {
namespace {

using vanto::testing::ScratchFolder;

TEST(FolderSync, TheFolderOfAPathIsItsParentAndARootKeepsItsSeparator) {
  struct Case {
    const char16_t* path;
    const char16_t* folder;
  };
  const Case cases[] = {
#ifdef _WIN32
      {u"C:\\data\\file.db", u"C:\\data"}, {u"C:\\file.db", u"C:\\"},     {u"C:/data/file.db", u"C:/data"},
      {u"\\\\server\\share\\a.db", u"\\\\server\\share"},               {u"file.db", u"."},
#else
      {u"/data/file.db", u"/data"}, {u"/file.db", u"/"}, {u"data/x/file.db", u"data/x"}, {u"file.db", u"."},
      {u"C:\\file.db", u"."},  // a backslash is part of a name here
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(toUtf8(FolderSync::folderOf(c.path)), toUtf8(c.folder)) << toUtf8(c.path);
}

TEST(FolderSync, ForcesAFolderThatExists) {
  ScratchFolder folder;
  const std::u16string file = folder.write(u"new.db", "x");
  EXPECT_TRUE(FolderSync::namesOf(file));
  EXPECT_TRUE(FolderSync::folder(folder.path()));
#ifndef _WIN32
  // Natively a folder that cannot be opened is a failure (a commit that needs it fails); on Windows the folder's
  // flush is an addition to the files' own, and its refusal is none.
  EXPECT_FALSE(FolderSync::folder(folder / u"missing"));
#endif
}

}  // namespace
}  // namespace vanto::platform
