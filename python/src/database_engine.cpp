/*
 * Puts FileDB<T>, whose offset width is fixed at compile time, behind the virtual DatabaseEngine,
 * so that callers choose the width at run time through makeDatabaseEngine. Results come back as
 * views into the key objects kept as members. Fetch, membership and walk use separate objects, so
 * a fetch or lookup in the middle of a walk leaves the walk's current key in place. Failures come
 * back as false, with the code and text read from the same FileDB.
 */
#include "database_engine.h"

#include "filedb/file_db.h"
#include "platform/text.h"

namespace vanto::python {
namespace {

using filedb::BasicKey;
using filedb::FileDB;
using filedb::KeyData;

// No copy is made: the view holds only while the buffer stays put and unchanged. The length is
// explicit, so zero bytes are ordinary data.
std::string_view viewOf(const std::uint8_t* bytes, std::uint32_t length) {
  return {reinterpret_cast<const char*>(bytes), length};
}

template <class T>
class EngineOf final : public DatabaseEngine {
 public:
  explicit EngineOf(std::uint32_t blockSize) : db_(blockSize) {}

  bool open(const std::u16string& path, std::uint32_t mode, bool useLog) override {
    return db_.open(path, mode, useLog);
  }
  bool fetch(std::string_view key) override {
    found_.setKey(key.data(), static_cast<std::uint32_t>(key.size()));
    return db_.fetch(found_);
  }
  bool contains(std::string_view key) override {
    probe_.setKey(key.data(), static_cast<std::uint32_t>(key.size()));
    return db_.lookup(probe_);
  }
  bool store(std::string_view key, std::string_view value) override {
    KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()), value.data(),
                 static_cast<std::uint32_t>(value.size()));
    return db_.store(k, true);
  }
  bool remove(std::string_view key) override {
    BasicKey<T> k(key.data(), static_cast<std::uint32_t>(key.size()));
    return db_.remove(k);
  }
  bool first(bool withValue) override {
    // Tells walkKey() which of the two walk objects holds the current record, so next() sets it
    // again too.
    walkedValue_ = withValue;
    return withValue ? db_.firstKey(walkData_) : db_.firstKey(walkKey_);
  }
  bool next(bool withValue) override {
    walkedValue_ = withValue;
    return withValue ? db_.nextKey(walkData_) : db_.nextKey(walkKey_);
  }
  bool commit() override { return db_.commit(); }
  bool rollback() override { return db_.rollback(); }
  bool reorganize() override { return db_.reorganize(); }
  bool close(bool commit) override { return db_.close(commit); }
  std::string_view value() const override { return viewOf(found_.valueBytes, found_.valueLength); }
  std::string_view walkKey() const override {
    return walkedValue_ ? viewOf(walkData_.keyBytes, walkData_.keyLength) : viewOf(walkKey_.keyBytes, walkKey_.keyLength);
  }
  // Filled by steps taken with withValue set; after a key-only step it does not belong to the key
  // that walkKey() gives.
  std::string_view walkValue() const override { return viewOf(walkData_.valueBytes, walkData_.valueLength); }
  std::uint32_t errorCode() const override { return db_.errorCode(); }
  std::string errorText() const override {
    std::u16string text;
    db_.errorText(text, false);
    return platform::toUtf8(text);
  }
  std::uint32_t blockSize() const override { return db_.blockSize(); }
  bool readOnly() const override { return db_.isReadOnly(); }

 private:
  FileDB<T> db_;
  KeyData<T> found_;   // fetch: the value lands in its buffer
  BasicKey<T> probe_;  // membership: no value copied
  KeyData<T> walkData_;
  BasicKey<T> walkKey_;
  bool walkedValue_ = false;
};

}  // namespace

std::unique_ptr<DatabaseEngine> makeDatabaseEngine(int offsetBits, std::uint32_t blockSize) {
  // Any number other than 64 selects 32-bit offsets; nothing is rejected here.
  if (offsetBits == 64) return std::make_unique<EngineOf<std::uint64_t>>(blockSize);
  return std::make_unique<EngineOf<std::uint32_t>>(blockSize);
}

}  // namespace vanto::python
