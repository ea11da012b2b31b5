// Helpers of the database engine tests: scratch paths, file bytes, little-endian fields.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filedb/file_db.h"
#include "filedb/structure_check.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"

namespace vanto::filedb::testing {

// A path in the temporary folder that is removed when the object goes.
inline long processId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

class ScratchPath {
 public:
  // Unique per test and process (the test programs run side by side, one test per process natively, and other
  // checkouts' tests may run beside them in the same temporary folder).
  explicit ScratchPath(const std::string& name) {
    static unsigned counter = 0;
    std::string test = "none";
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
      test = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : test)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    path_ = platform::temporaryFolder() + platform::kPathSeparator +
            platform::fromUtf8("vanto-filedb-" + test + "-" + name + "-" + std::to_string(processId()) + "-" +
                               std::to_string(++counter) + ".db");
    platform::removeFile(path_);
  }
  ~ScratchPath() {
    platform::removeFile(path_);
    platform::removeFile(path_ + u"-journal");  // the engine's journal beside it, when a test left one
  }
  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
};

inline std::vector<std::uint8_t> readBytes(const std::u16string& path) {
  platform::File f;
  std::vector<std::uint8_t> bytes;
  if (!f.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting)) return bytes;
  std::uint64_t size = 0;
  f.size(&size);
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  f.readAt(0, bytes.data(), bytes.size(), &got);
  bytes.resize(got);
  return bytes;
}

inline bool writeBytes(const std::u16string& path, const std::vector<std::uint8_t>& bytes) {
  platform::File f;
  if (!f.open(path, platform::FileAccess::ReadWrite, platform::FileCreation::CreateAlways)) return false;
  return f.writeAt(0, bytes.data(), bytes.size());
}

// Copies the bytes that the file at path holds on disk now into copy: a second engine object cannot open a file
// that a writer holds (its sharing mode keeps other openers from a file being written), but it can open the copy.
inline const std::u16string& snapshot(const std::u16string& path, const ScratchPath& copy) {
  writeBytes(copy.path(), readBytes(path));
  return copy.path();
}

inline std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return load32(bytes.data() + offset);
}
inline std::uint64_t quad(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return platform::loadLe64(bytes.data() + offset);
}

template <class T>
T address(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return loadAddress<T>(bytes.data() + offset);
}

inline std::string text(const std::u16string& s) { return platform::toUtf8(s); }

// Stores (replacing) a record whose key and value are the bytes of two strings.
template <class T>
bool put(FileDB<T>& db, const std::string& key, const std::string& value) {
  KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()), value.data(), static_cast<std::uint32_t>(value.size()));
  return db.store(k, true);
}

// The findings of the structural check of a file that should be sound, one per line; empty when it is.
template <class T>
std::string findingsOf(const std::u16string& path) {
  const StructureReport r = checkStructure<T>(path);
  std::string all = r.opened ? "" : "not opened\n";
  for (const std::string& f : r.findings) all += f + "\n";
  if (r.unlisted) all += std::to_string(r.unlisted) + " more\n";
  return all;
}

}  // namespace vanto::filedb::testing

namespace vanto::filedb {

// The two variants every typed test runs over: 32-bit and 64-bit file offsets.
using Variants = ::testing::Types<std::uint32_t, std::uint64_t>;

}  // namespace vanto::filedb

namespace vanto::filedb {

// What the tests look at inside a FileDB.
template <class T>
struct FileDBInternals {
  static FileManager<T>& manager(FileDB<T>& db) { return *db.manager_; }
  static BucketCache<T>& cache(FileDB<T>& db) { return *db.cache_; }
  static T allocateRecord(FileDB<T>& db, std::uint32_t size) { return db.allocateRecord(size); }
  static bool freeRecord(FileDB<T>& db, std::uint32_t size, T address) { return db.freeRecord(size, address); }
  static bool flush(FileDB<T>& db) { return db.flush(false); }
  static void setHashMode(FileDB<T>& db, std::uint8_t mode) { db.hashMode_ = mode; }
  static void setConvertOnClose(FileDB<T>& db, bool on) { db.convertOnClose_ = on; }
  static void setUsed(FileDB<T>& db, T used, T free) {
    db.used_ = used;
    db.free_ = free;
  }
};

}  // namespace vanto::filedb

namespace vanto::filedb::testing {

// Every record that an iteration gives, by key; a key given twice fails the test. The iteration must end with 1020.
template <class T>
std::map<std::string, std::string> allRecords(FileDB<T>& db) {
  std::map<std::string, std::string> seen;
  KeyData<T> k;
  for (bool more = db.firstKey(k); more; more = db.nextKey(k)) {
    const bool fresh = seen.emplace(std::string(reinterpret_cast<const char*>(k.keyBytes), k.keyLength),
                                    std::string(reinterpret_cast<const char*>(k.valueBytes), k.valueLength))
                           .second;
    EXPECT_TRUE(fresh) << "a key came twice";
  }
  EXPECT_EQ(db.errorCode(), NoNextElement);
  return seen;
}

// A legacy-hash file: the statistics record placed by the current hash is dropped, then everything, the statistics
// record of the next flush too, is placed by the legacy hash; records "legacy0" to "legacy<count-1>", each with
// its key as value.
template <class T>
void makeLegacyHashFile(const std::u16string& path, int count) {
  using I = FileDBInternals<T>;
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path, CreateNew, false));
  KeyData<T> stats(kStatisticsKey, sizeof kStatisticsKey);
  ASSERT_TRUE(db.remove(stats));
  I::setHashMode(db, LegacyHash);
  for (int i = 0; i < count; ++i) ASSERT_TRUE(put(db, "legacy" + std::to_string(i), "legacy" + std::to_string(i)));
  I::setConvertOnClose(db, false);  // keep it a legacy-hash file: close would convert it
  ASSERT_TRUE(db.close(true));
}

}  // namespace vanto::filedb::testing
