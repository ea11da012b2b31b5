// MappedView over a real open file: an empty file, writes through a descriptor, and a file that grows under the view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/mapped_view.h"
#include "scratch_folder.h"

namespace vanto::platform {
namespace {

using vanto::testing::ScratchFolder;

std::string viewed(const MappedView& v, std::size_t offset, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(v.data()) + offset, size);
}

TEST(MappedView, AnEmptyFileHasNoView) {
  ScratchFolder folder;
  const std::u16string path = folder.write(u"empty", "");
  File file;
  ASSERT_TRUE(file.open(path, FileAccess::Read, FileCreation::OpenExisting));
  MappedView view;
  EXPECT_FALSE(view.map(file, 0, false));
  EXPECT_EQ(view.data(), nullptr);
  EXPECT_EQ(view.reach(), 0u);
  EXPECT_TRUE(view.flush());  // nothing mapped, nothing to write
  File missing;
  EXPECT_FALSE(missing.open(folder / u"missing", FileAccess::Read, FileCreation::OpenExisting));
  EXPECT_FALSE(view.map(missing, 16, false));
  EXPECT_EQ(view.data(), nullptr);
}

// A file of the given bytes, open for reading and writing, and a view of it.
class MappedFile : public ::testing::Test {
 protected:
  void create(const std::string& bytes, bool writableView) {
    path = folder.write(u"f", bytes);
    ASSERT_TRUE(file.open(path, FileAccess::ReadWrite, FileCreation::OpenExisting));
    ASSERT_TRUE(view.map(file, bytes.size(), writableView));
    ASSERT_GE(view.reach(), bytes.size());
  }
  ScratchFolder folder;
  std::u16string path;
  File file;
  MappedView view;
};

TEST_F(MappedFile, FollowsWritesThroughADescriptorAndWritesThroughToTheFile) {
  ASSERT_NO_FATAL_FAILURE(create("0123456789", true));
  EXPECT_EQ(viewed(view, 0, 10), "0123456789");
  ASSERT_TRUE(file.writeAt(2, "ab", 2));
  EXPECT_EQ(viewed(view, 0, 10), "01ab456789");
  std::memcpy(view.data() + 8, "YZ", 2);
  ASSERT_TRUE(view.flush());
  std::string back(10, '?');
  std::size_t got = 0;
  ASSERT_TRUE(file.readAt(0, back.data(), back.size(), &got));
  EXPECT_EQ(back, "01ab4567YZ");
}

TEST_F(MappedFile, AGrowingFileIsSeenWithinTheReachOrAfterMappingAnew) {
  ASSERT_NO_FATAL_FAILURE(create("start", false));
  const std::string tail(5000, 'g');  // past the first page
  ASSERT_TRUE(file.writeAt(5, tail.data(), tail.size()));
  if (MappedView::reachesBeyondEnd()) {
    // The reserved room is there already: the new bytes show once the file has grown over them.
    ASSERT_GE(view.reach(), 5005u);
    EXPECT_EQ(viewed(view, 0, 5005), "start" + tail);
  } else {
    // The view covers the file as it was; a new one covers it as it is.
    EXPECT_EQ(view.reach(), 5u);
    EXPECT_EQ(viewed(view, 0, 5), "start");
    ASSERT_TRUE(view.map(file, 5005, false));
    ASSERT_EQ(view.reach(), 5005u);
    EXPECT_EQ(viewed(view, 0, 5005), "start" + tail);
  }
  view.unmap();
  EXPECT_EQ(view.data(), nullptr);
}

}  // namespace
}  // namespace vanto::platform
