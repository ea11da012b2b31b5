// The public interface: open modes, calling order, error codes and texts, options, generations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_files.h"

namespace vanto::filedb {
namespace {

using testing::readBytes;
using testing::ScratchPath;
using testing::text;
using testing::writeBytes;

// The empty fixture exists to carry the type parameter. A TYPED_TEST body runs once for each type
// in Variants and reaches that type as TypeParam, so a check written here must hold for all of
// them; what concerns one particular variant goes into the plain TESTs of InterfaceVariants.
template <class T>
class Interface : public ::testing::Test {};

TYPED_TEST_SUITE(Interface, Variants);

// Turns the two-step call (errorText fills a UTF-16 string passed by reference) into a value that
// compares with a narrow literal. It reads the object's present error, so it has to run before
// another call on db replaces that error.
template <class T>
std::string errorTextOf(const FileDB<T>& db, bool fileWording) {
  std::u16string s;
  db.errorText(s, fileWording);
  return text(s);
}

// One object goes through all the modes on one path, so each step relies on the file the previous
// one left and on a failed open leaving the object closed and ready for the next. The sizes follow
// from the block size given to the constructor: five blocks of 4096 bytes are 20480.
TYPED_TEST(Interface, OpenModesOnMissingExistingAndEmptyFiles) {
  using T = TypeParam;
  ScratchPath path("modes");
  FileDB<T> db(4096);
  // Missing file: read-only and open-existing fail to open, open-always creates five blocks.
  EXPECT_FALSE(db.open(path.path(), ReadOnly, false));
  EXPECT_EQ(db.errorCode(), OpenFailed);
  EXPECT_FALSE(db.open(path.path(), OpenExisting, false));
  EXPECT_EQ(db.errorCode(), OpenFailed);
  ASSERT_TRUE(db.open(path.path(), OpenAlways, false));
  // Opening an object that is open fails without disturbing it: the file stays open, and the close
  // below still succeeds.
  EXPECT_FALSE(db.open(path.path(), OpenAlways, false));
  EXPECT_EQ(db.errorCode(), AlreadyOpen);
  EXPECT_TRUE(db.isOpen());
  ASSERT_TRUE(db.close(true));
  // The size is read after close, when the blocks have reached the file.
  EXPECT_EQ(readBytes(path.path()).size(), 20480u);

  // Existing file: create-new fails, read-only opens and refuses changes.
  EXPECT_FALSE(db.open(path.path(), CreateNew, false));
  EXPECT_EQ(db.errorCode(), OpenFailed);
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  KeyData<T> key("k", 1, "v", 1);
  EXPECT_FALSE(db.store(key, true));
  EXPECT_EQ(db.errorCode(), FileReadOnly);
  EXPECT_FALSE(db.remove(key));
  EXPECT_EQ(db.errorCode(), FileReadOnly);
  ASSERT_TRUE(db.close(false));
  // The refused store and remove must leave no trace, so the size is still that of the five blocks
  // written at creation.
  EXPECT_EQ(readBytes(path.path()).size(), 20480u);

  // Empty file: open-always sets it up as new, open-existing and read-only find no header.
  ASSERT_TRUE(writeBytes(path.path(), {}));
  // An empty file gives a different error from a missing one. The system can open it, so the
  // result is not OpenFailed but NoSuchFile, the code for a file in which the header is not found.
  EXPECT_FALSE(db.open(path.path(), OpenExisting, false));
  EXPECT_EQ(db.errorCode(), NoSuchFile);
  EXPECT_FALSE(db.isOpen());
  EXPECT_FALSE(db.open(path.path(), ReadOnly, false));
  EXPECT_EQ(db.errorCode(), NoSuchFile);
  ASSERT_TRUE(db.open(path.path(), OpenAlways, false));
  ASSERT_TRUE(db.close(true));
  EXPECT_EQ(readBytes(path.path()).size(), 20480u);

  // Create-always empties an existing file.
  ASSERT_TRUE(db.open(path.path(), OpenExisting, false));
  // The key stored here is what gives the CreateAlways step its meaning: the same key must be gone
  // afterwards, which shows that the old content was dropped and not merely reopened.
  ASSERT_TRUE(db.store(key, true));
  ASSERT_TRUE(db.close(true));
  ASSERT_TRUE(db.open(path.path(), CreateAlways, false));
  EXPECT_FALSE(db.fetch(key));
  EXPECT_EQ(db.errorCode(), KeyNotFound);
  ASSERT_TRUE(db.close(true));
}

// A mode number outside the known ones is refused with an error of its own, different from the
// failure to open a file, and isOpen stays false, so the object can be opened again with a valid
// mode.
TYPED_TEST(Interface, UnknownModeLeavesTheObjectClosed) {
  using T = TypeParam;
  ScratchPath path("mode5");
  FileDB<T> db(4096);
  EXPECT_FALSE(db.open(path.path(), 5, false));
  EXPECT_EQ(db.errorCode(), UnknownOpenMode);
  EXPECT_FALSE(db.isOpen());
  EXPECT_EQ(errorTextOf(db, true), "Unknown open mode");
}

TYPED_TEST(Interface, EveryOperationOnAClosedObjectFailsWith1003) {
  using T = TypeParam;
  FileDB<T> db(4096);
  KeyData<T> key("k", 1);
  EXPECT_FALSE(db.close(true));
  // NotInitialized is 1003. The error code stays in the object until another call replaces it,
  // which is why the loop below puts a different code there before each operation.
  EXPECT_EQ(db.errorCode(), NotInitialized);
  using Op = bool (*)(FileDB<T>&, KeyData<T>&);
  // Lambdas without captures convert to plain function pointers, so operations with different
  // parameters fit one array and one loop. An operation that needs no key ignores the second
  // argument. A new public operation that needs an open file can be covered by adding a line here.
  const Op ops[] = {
      [](FileDB<T>& d, KeyData<T>&) { return d.commit(); },
      [](FileDB<T>& d, KeyData<T>&) { return d.rollback(); },
      [](FileDB<T>& d, KeyData<T>&) { return d.reorganize(); },
      [](FileDB<T>& d, KeyData<T>& k) { return d.fetch(k); },
      [](FileDB<T>& d, KeyData<T>& k) { return d.lookup(k); },
      [](FileDB<T>& d, KeyData<T>& k) { return d.store(k, true); },
      [](FileDB<T>& d, KeyData<T>& k) { return d.remove(k); },
      [](FileDB<T>& d, KeyData<T>& k) { return d.firstKey(k); },
      [](FileDB<T>& d, KeyData<T>& k) { return d.nextKey(k); },
  };
  EXPECT_FALSE(db.setOption(FlushAfterChange, 1));
  EXPECT_EQ(db.errorCode(), NotInitialized);
  for (Op op : ops) {
    // Mode 9 is unknown, so this open fails and the object stays closed, as the operation under
    // test requires; the path is never meant to become a file.
    EXPECT_FALSE(db.open(u"unused", 9, false));  // leaves 1001 behind, so each 1003 below is fresh
    EXPECT_FALSE(op(db, key));
    EXPECT_EQ(db.errorCode(), NotInitialized);
  }
  EXPECT_EQ(errorTextOf(db, false), "DB file not initialized");
  EXPECT_EQ(errorTextOf(db, true), "File not initialized");
  std::uint8_t buffer[4];
  // The raw byte access beneath the keyed operations obeys the same rule: no open file, no read or
  // write, whatever the address and length.
  EXPECT_FALSE(db.readAt(0, 4, buffer, false));
  EXPECT_EQ(db.errorCode(), NotInitialized);
  EXPECT_FALSE(db.writeAt(0, 4, buffer));
  EXPECT_EQ(db.errorCode(), NotInitialized);
}

TYPED_TEST(Interface, ErrorTextsInBothWordings) {
  using T = TypeParam;
  ScratchPath path("texts");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  BasicKey<T> empty;
  // A key without bytes is refused with 1018. This gives the object a real error whose text
  // differs between the two wordings.
  EXPECT_FALSE(db.store(empty, true));
  std::u16string s;
  // errorText returns the numeric code as well as filling the string, and asking for the text does
  // not clear the error: the second call still returns 1018. The flag picks the wording, true for
  // "file" and false for "DB file".
  EXPECT_EQ(db.errorText(s, false), 1018u);
  EXPECT_EQ(text(s), "Invalid key for DB file");
  EXPECT_EQ(db.errorText(s, true), 1018u);
  EXPECT_EQ(text(s), "Invalid key for file");
  ASSERT_TRUE(db.close(true));

  // Rows pair a code with its text in both wordings. Some texts are the same in both (0, 1016,
  // 1019), and 1021 differs in more than the word for the file. 1025 stands for a code without a
  // text of its own and falls back to "Unknown error".
  const struct {
    std::uint32_t code;
    const char* file;
    const char* dbFile;
  } table[] = {
      {0, "No error", "No error"},
      {1002, "No such file", "No such DB file"},
      {1012, "Error allocating file space in file", "Error allocating file space in DB file"},
      {1016, "Discarding changes failed: no log file", "Discarding changes failed: no log file"},
      {1019, "Retrieving next key failed: not initialized", "Retrieving next key failed: not initialized"},
      {1021, "Information not found in file", "Key not found in DB file"},
      {1024, "Structural error in file", "Structural error in DB file"},
      {1025, "Unknown error", "Unknown error"},
  };
  for (const auto& row : table) {
    // The qualifier is needed. Inside the unnamed namespace the plain name would find the helper
    // above, which takes a database object and hides the function of the same name that takes a
    // code.
    EXPECT_STREQ(filedb::errorTextOf(row.code, true), row.file) << row.code;
    EXPECT_STREQ(filedb::errorTextOf(row.code, false), row.dbFile) << row.code;
  }
}

TYPED_TEST(Interface, Options) {
  using T = TypeParam;
  ScratchPath path("options");
  FileDB<T> db(4096);
  // The defaults can be read before a file is open, while setOption needs an open one and
  // otherwise fails with NotInitialized.
  EXPECT_EQ(db.reorganizeRatio(), 3u);
  EXPECT_FALSE(db.flushAfterChange());
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  // The ratio has a lower bound of 2. Smaller values, negative ones included, are accepted and
  // raised to it rather than refused: 0 and -7 both give 2, while 10 is taken as it is.
  EXPECT_TRUE(db.setOption(ReorganizeRatio, 0));
  EXPECT_EQ(db.reorganizeRatio(), 2u);
  EXPECT_TRUE(db.setOption(ReorganizeRatio, -7));
  EXPECT_EQ(db.reorganizeRatio(), 2u);
  EXPECT_TRUE(db.setOption(ReorganizeRatio, 10));
  EXPECT_EQ(db.reorganizeRatio(), 10u);
  // Unlike a ratio out of range, an option number that is not known is an error.
  EXPECT_FALSE(db.setOption(3, 1));
  EXPECT_EQ(db.errorCode(), UnknownOption);
  EXPECT_EQ(errorTextOf(db, false), "Unknown DB file option");

  // With FlushAfterChange every store reaches the file at once: a second reader sees it before close.
  EXPECT_TRUE(db.setOption(FlushAfterChange, 1));
  EXPECT_TRUE(db.flushAfterChange());
  KeyData<T> key("flushed", 7, "value", 5);
  ASSERT_TRUE(db.store(key, true));
  {
    FileDB<T> reader(4096);
    ScratchPath copy("snapshot");
    // The copy is taken while db is still open and has neither committed nor closed. The value can
    // be in it only if store itself wrote the change out.
    ASSERT_TRUE(reader.open(testing::snapshot(path.path(), copy), ReadOnly, false));
    KeyData<T> probe("flushed", 7);
    ASSERT_TRUE(reader.fetch(probe));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(probe.valueBytes), probe.valueLength), "value");
    ASSERT_TRUE(reader.close(false));
  }
  EXPECT_TRUE(db.setOption(FlushAfterChange, 0));
  EXPECT_FALSE(db.flushAfterChange());
  EXPECT_TRUE(db.setOption(TraceFile, 0));
  ASSERT_TRUE(db.close(true));
}

// The generation tells apart objects and the successive opens of one object. A new object starts
// 16 above the one made before it, at a multiple of 16, and an open adds 1. If first started at
// 32, second would start at 48, and first would stand at 33 after the failed open and at 34 after
// the successful one.
TYPED_TEST(Interface, GenerationCountsObjectsAndOpens) {
  using T = TypeParam;
  ScratchPath path("generation");
  FileDB<T> first(4096);
  FileDB<T> second(4096);
  // This holds because no other FileDB is constructed between the two; a further object declared
  // between them would move the difference to 32.
  EXPECT_EQ(second.generation(), first.generation() + 16);
  EXPECT_EQ(first.generation() % 16, 0u);
  const std::uint32_t g = first.generation();
  EXPECT_FALSE(first.open(path.path(), 9, false));  // a failed open counts too
  EXPECT_EQ(first.generation(), g + 1);
  ASSERT_TRUE(first.open(path.path(), CreateNew, false));
  EXPECT_EQ(first.generation(), g + 2);
  EXPECT_FALSE(first.open(path.path(), CreateNew, false));  // already open: not a new open
  EXPECT_EQ(first.generation(), g + 2);

  // This key gives a value length of 10 but no value bytes: store reserves the space and reports
  // where it lies. It also stamps the key with the object and its current generation.
  KeyAddress<T> key("k", 1, 10);
  ASSERT_TRUE(first.store(key, true));
  EXPECT_EQ(key.owner, &first);
  EXPECT_EQ(key.ownerGeneration, first.generation());
  ASSERT_TRUE(first.close(true));
  ASSERT_TRUE(first.open(path.path(), OpenExisting, false));
  KeyAddress<T> again("k", 1);
  ASSERT_TRUE(first.fetch(again));
  // After the reopen the record lies at the same address, since nothing moved it, yet the stamp
  // differs. An address kept from an earlier open can therefore be recognised by its generation
  // even when the number itself has not changed.
  EXPECT_NE(again.ownerGeneration, key.ownerGeneration);
  EXPECT_EQ(again.ownerGeneration, first.generation());
  EXPECT_EQ(again.valueAddress, key.valueAddress);
  ASSERT_TRUE(first.close(true));
}

// Runs fetch and lookup on separate key objects with the same bytes, so that neither call can
// profit from what the other filled in, once for a key that is there and once for one that is not.
// Result, error code, value length and hash must match in both cases.
TYPED_TEST(Interface, LookupAndFetchAgree) {
  using T = TypeParam;
  ScratchPath path("lookup");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  KeyData<T> stored("present", 7, "12345", 5);
  ASSERT_TRUE(db.store(stored, true));
  for (const char* k : {"present", "absent"}) {
    KeyData<T> a(k, static_cast<std::uint32_t>(std::strlen(k)));
    KeyData<T> b(k, static_cast<std::uint32_t>(std::strlen(k)));
    const bool fa = db.fetch(a);
    // Saved at once, because the lookup that follows sets the object's error code again.
    const std::uint32_t ca = db.errorCode();
    const bool fb = db.lookup(b);
    EXPECT_EQ(fa, fb) << k;
    EXPECT_EQ(ca, db.errorCode()) << k;
    EXPECT_EQ(a.valueLength, b.valueLength) << k;
    EXPECT_EQ(a.hash, b.hash) << k;
    // The value bytes are compared only after a hit; without one there is no value to read.
    if (fa) {
      EXPECT_EQ(std::memcmp(a.valueBytes, b.valueBytes, a.valueLength), 0);
    }
  }
  ASSERT_TRUE(db.close(true));
}

// A batch of fetches gives every key what a fetch of it alone gives, and stops at the first key that a fetch would
// not find, with the same error. Cases: the main file alone, and with a log that holds new records, replaced
// records and a removal.
TYPED_TEST(Interface, FetchAddressesAgreesWithFetchesOneByOne) {
  using T = TypeParam;
  auto keyOf = [](int i) { return "key" + std::to_string(i); };
  struct Case {
    const char* name;
    bool log;
    std::vector<int> keys;  // fetched in this order; keys of 40 and above are absent, 7 is removed in the log
    std::uint32_t found;
  };
  // found is the index of the first key that a fetch would miss, or the number of keys when there
  // is none. In "absent in the middle" keys 1 and 2 are found and 41 is not, which gives 2,
  // although key 3 is stored. Repeated and unordered keys count like others: seven asked for,
  // seven found.
  const Case cases[] = {
      {"all present", false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16},
      {"out of order, repeated", false, {30, 2, 2, 17, 0, 39, 5}, 7},
      {"absent in the middle", false, {1, 2, 41, 3}, 2},
      {"absent first", false, {45, 1}, 0},
      {"log: new, replaced, untouched", true, {0, 20, 50, 51, 21, 1}, 6},
      {"log: removed key stops", true, {20, 50, 7, 8}, 2},
  };
  for (const Case& c : cases) {
    ScratchPath path("batch");
    {
      FileDB<T> db(4096);
      ASSERT_TRUE(db.open(path.path(), CreateNew, false));
      for (int i = 0; i < 40; ++i) {
        // The length tells which version of a record was found: key 20 has 120 bytes in the main
        // file and 27 once the log replaces it. Keys 50 and 51 are beyond the 40 stored here, so
        // they exist in the log alone.
        const std::string k = keyOf(i), v(static_cast<std::size_t>(100 + i), char('a' + i % 26));
        KeyData<T> key(k.data(), static_cast<std::uint32_t>(k.size()), v.data(), static_cast<std::uint32_t>(v.size()));
        ASSERT_TRUE(db.store(key, true));
      }
      ASSERT_TRUE(db.close(true));
    }
    FileDB<T> db(4096);
    ASSERT_TRUE(db.open(path.path(), OpenExisting, c.log));
    // No commit follows these changes, so the batch has to find the new and replaced records
    // through the log and has to honour the removal of a key that the main file still holds.
    if (c.log) {
      for (int i : {20, 21, 50, 51}) {
        const std::string k = keyOf(i), v(static_cast<std::size_t>(7 + i), 'z');
        KeyData<T> key(k.data(), static_cast<std::uint32_t>(k.size()), v.data(), static_cast<std::uint32_t>(v.size()));
        ASSERT_TRUE(db.store(key, true));
      }
      const std::string removed = keyOf(7);
      BasicKey<T> gone(removed.data(), static_cast<std::uint32_t>(removed.size()));
      ASSERT_TRUE(db.remove(gone));
    }
    std::vector<std::string> names;
    // The list of names is completed before the loop below takes pointers into it. Growing the
    // vector later could move the strings, and a short string keeps its bytes inside itself, so
    // keyBytes would then point at memory no longer in use.
    for (int i : c.keys) names.push_back(keyOf(i));
    const std::uint32_t n = static_cast<std::uint32_t>(names.size());
    std::unique_ptr<KeyAddress<T>[]> batch(new KeyAddress<T>[n]);
    for (std::uint32_t i = 0; i < n; ++i) {
      batch[i].keyBytes = reinterpret_cast<const std::uint8_t*>(names[i].data());
      batch[i].keyLength = static_cast<std::uint32_t>(names[i].size());
    }
    const std::uint32_t got = db.fetchAddresses(batch.get(), n);
    // The error of the batch must be saved before the single fetches below overwrite it.
    const std::uint32_t batchError = db.errorCode();
    EXPECT_EQ(got, c.found) << c.name;
    // Covers the keys found and then the one that stopped the batch. With 4 keys and 2 found, i
    // runs 0, 1, 2, and at 2 the single fetch must fail with the error of the batch. With all 16
    // found, n - 1 caps the loop at 15, as there is no key at index 16.
    for (std::uint32_t i = 0; i <= std::min(got, n - 1); ++i) {
      KeyAddress<T> one(names[i].data(), static_cast<std::uint32_t>(names[i].size()));
      const bool found = db.fetch(one);
      EXPECT_EQ(found, i < got) << c.name << " key " << i;
      if (i == got) {
        EXPECT_EQ(db.errorCode(), batchError) << c.name;
        break;
      }
      EXPECT_EQ(batch[i].owner, one.owner) << c.name << " key " << i;
      EXPECT_EQ(batch[i].valueAddress, one.valueAddress) << c.name << " key " << i;
      EXPECT_EQ(batch[i].valueLength, one.valueLength) << c.name << " key " << i;
      EXPECT_EQ(batch[i].ownerGeneration, one.ownerGeneration) << c.name << " key " << i;
      EXPECT_EQ(batch[i].hash, one.hash) << c.name << " key " << i;
    }
    ASSERT_TRUE(db.close(false));
  }
}

// readRun gives the bytes that readAt of each piece gives: records of one key length stored in sequence, read
// without their keys from every start in the first records and for every length up to several records.
TYPED_TEST(Interface, ReadRunGivesTheBytesOfItsPieces) {
  using T = TypeParam;
  ScratchPath path("run");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  constexpr std::uint32_t kValue = 300, kKey = 16, kRecords = 12;
  std::vector<T> values;
  for (std::uint32_t r = 0; r < kRecords; ++r) {
    unsigned char k[kKey] = {};
    std::memcpy(k, &r, sizeof r);
    // Store only reserves the 300 bytes here; writeAt fills them below through the address that
    // store put into the key.
    KeyAddress<T> key(k, kKey, kValue);
    ASSERT_TRUE(db.store(key, true));
    std::vector<unsigned char> bytes(kValue);
    // Within a value, neighbouring bytes differ by 13, and the same position in the next record
    // differs by 7 (both modulo 256). A read that is off by one byte or lands in the wrong record
    // therefore gives different bytes.
    for (std::uint32_t i = 0; i < kValue; ++i) bytes[i] = static_cast<unsigned char>(r * 7 + i * 13);
    ASSERT_TRUE(db.writeAt(key.valueAddress, kValue, bytes.data()));
    values.push_back(key.valueAddress);
  }
  ASSERT_TRUE(db.commit());
  // The precondition of readRun: values of equal length with exactly one key between them, so
  // value addresses are 316 apart. Without this check a change in how space is handed out would
  // show up below as wrong bytes.
  for (std::uint32_t r = 1; r < kRecords; ++r) ASSERT_EQ(values[r], values[r - 1] + kValue + kKey);
  // start counts value bytes from the beginning of record 0. For start 333 the run begins 33 bytes
  // into record 1, so first is 267; with count 357 it takes those 267 bytes, skips a key of 16 and
  // takes 90 bytes of record 2.
  for (std::uint32_t start = 0; start < 2 * kValue; start += 37) {
    const T offset = static_cast<T>(values[start / kValue] + start % kValue);
    const std::uint32_t first = kValue - start % kValue;
    // The bound keeps the run within the first ten of the twelve records, so it never asks for
    // bytes beyond the stored values. Counts smaller than first are included: such a run ends
    // inside its first value.
    for (std::uint32_t count = 1; start + count <= (kRecords - 2) * kValue; count += 89) {
      std::vector<unsigned char> expected(count), seen(count, 0xEE);
      std::uint32_t done = 0;
      for (std::uint32_t at = start; done < count;) {
        // A piece ends at the end of the value or at the end of the run, whichever comes first.
        // done and at advance together, so the next piece starts at the beginning of the following
        // value.
        const std::uint32_t piece = std::min(kValue - at % kValue, count - done);
        ASSERT_TRUE(db.readAt(static_cast<T>(values[at / kValue] + at % kValue), piece, expected.data() + done, false));
        done += piece;
        at += piece;
      }
      ASSERT_TRUE(db.readRun(offset, count, first, kValue, kKey, seen.data())) << start << " " << count;
      EXPECT_TRUE(seen == expected) << "start " << start << " count " << count;
    }
  }
  ASSERT_TRUE(db.close(true));
}

// fetchRun finds what fetchAddresses finds, and the bytes it reads straight into the buffer are the lead's and
// the keys' values from the first key on while each lies after the one before: records stored in sequence, with
// another record between two of them, asked for in order, out of order, past a missing key and with a lead that
// does not end at the first record.
TYPED_TEST(Interface, FetchRunReadsTheValuesOfRecordsInSequence) {
  using T = TypeParam;
  ScratchPath path("fetch_run");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  constexpr std::uint32_t kValue = 300, kKey = 16, kRecords = 16;
  auto keyOf = [](std::uint32_t r) {
    std::vector<unsigned char> k(kKey, 0x5A);
    std::memcpy(k.data(), &r, sizeof r);
    return k;
  };
  // The ASSERT inside the lambda leaves only the lambda, not the test. The callers wrap it in
  // ASSERT_NO_FATAL_FAILURE so that a failed store ends the test as well.
  auto store = [&](std::uint32_t r, std::uint32_t length) {
    std::vector<unsigned char> k = keyOf(r), bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(r * 7 + i * 13);
    KeyData<T> record(k.data(), kKey, bytes.data(), length);
    ASSERT_TRUE(db.store(record, true));
  };
  for (std::uint32_t r = 0; r < kRecords; ++r) {
    if (r == 12) {
      ASSERT_NO_FATAL_FAILURE(store(1000, 5000));  // lies between records 11 and 12
    }
    ASSERT_NO_FATAL_FAILURE(store(r, kValue));
  }
  ASSERT_TRUE(db.commit());
  ASSERT_TRUE(db.close(true));
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  std::vector<T> values;
  for (std::uint32_t r = 0; r < kRecords; ++r) {
    std::vector<unsigned char> k = keyOf(r);
    KeyAddress<T> one(k.data(), kKey);
    ASSERT_TRUE(db.fetch(one));
    values.push_back(one.valueAddress);
  }
  // Confirms the layout that the cases depend on: record 11 directly follows record 10 (value
  // addresses 316 apart), and a larger gap, made by the record of 5000 bytes, precedes record 12.
  ASSERT_EQ(values[11] + kValue + kKey, values[10] + 2 * (kValue + kKey));
  ASSERT_GT(values[12], values[11] + kValue + kKey);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> records;  // 999: a key that is not stored
    std::uint32_t lead;                  // bytes of the end of record 0's value
    bool leadInPlace;
    std::uint64_t wanted;
    std::uint32_t found;
    // found and readBytes are independent results: the search goes on after the reading has
    // stopped. For records 3, 2, 4 all three are found, but 2 lies before 3, so reading ends after
    // 300 bytes and 4 is not read either. A gap does not stop it: 10 to 13 give all 1200 bytes.
    // wanted counts value bytes without the lead, so four values after a lead of 100 give 1300.
    std::uint64_t readBytes;
  } cases[] = {
      {"in sequence", {0, 1, 2, 3, 4, 5}, 0, true, 6 * kValue, 6, 6 * kValue},
      {"part of the last value", {0, 1, 2, 3, 4, 5}, 0, true, 5 * kValue + 1, 6, 5 * kValue + 1},
      {"with a lead", {1, 2, 3, 4}, 100, true, 4 * kValue, 4, 100 + 4 * kValue},
      {"across a record between", {10, 11, 12, 13}, 0, true, 4 * kValue, 4, 4 * kValue},
      {"out of order", {3, 2, 4}, 0, true, 3 * kValue, 3, kValue},
      {"past a missing key", {6, 7, 999, 8}, 0, true, 4 * kValue, 2, 2 * kValue},
      {"a lead that ends elsewhere", {1, 2}, 100, false, 2 * kValue, 2, 0},
  };
  for (const Case& c : cases) {
    const std::uint32_t n = static_cast<std::uint32_t>(c.records.size());
    std::vector<std::vector<unsigned char>> names;
    std::unique_ptr<KeyAddress<T>[]> batch(new KeyAddress<T>[n]);
    for (std::uint32_t i = 0; i < n; ++i) {
      names.push_back(keyOf(c.records[i]));
      // This pointer stays valid while names grows: moving a vector hands over its heap storage,
      // so the key bytes stay where they are even when the outer vector reallocates.
      batch[i].keyBytes = names[i].data();
      batch[i].keyLength = kKey;
      batch[i].hash = kNoHash;
    }
    // The buffer has room for the lead and for all the values asked for, also in the cases where
    // fewer bytes are wanted or read.
    std::vector<unsigned char> seen(c.lead + n * kValue, 0xEE), expected;
    typename FileDB<T>::ValueRun run;
    run.buffer = seen.data();
    run.leadLength = c.lead;
    // A lead in place ends exactly where record 0's value ends: 100 bytes from offset 200 up to
    // 300. Otherwise it starts one byte earlier and ends at 299, which is enough for nothing to be
    // read, lead included, while both keys are still found.
    run.leadAddress = static_cast<T>(values[0] + kValue - c.lead - (c.leadInPlace ? 0 : 1));
    run.valueLength = kValue;
    run.wanted = c.wanted;
    EXPECT_EQ(db.fetchRun(batch.get(), n, run), c.found) << c.name;
    EXPECT_EQ(run.readBytes, c.readBytes) << c.name;
    // The addresses are filled in for all keys found, including those whose values were not read
    // into the buffer.
    for (std::uint32_t i = 0; i < c.found; ++i) EXPECT_EQ(batch[i].valueAddress, values[c.records[i]]) << c.name;
    // What readRun of the lead and the values gives.
    expected.resize(c.lead);
    if (c.lead) {
      ASSERT_TRUE(db.readAt(run.leadAddress, c.lead, expected.data(), false));
    }
    // Whole values are appended until readBytes is reached, and the resize below cuts the surplus.
    // For 1501 bytes, six values give 1800, of which the last 299 are dropped. When nothing was
    // read, the resize also removes the lead, and the comparison covers no bytes.
    for (std::uint32_t i = 0; i < c.found && expected.size() < c.readBytes; ++i) {
      std::vector<unsigned char> value(kValue);
      ASSERT_TRUE(db.readAt(values[c.records[i]], kValue, value.data(), false));
      expected.insert(expected.end(), value.begin(), value.end());
    }
    expected.resize(std::min<std::size_t>(expected.size(), c.readBytes));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.begin())) << c.name;
  }
  ASSERT_TRUE(db.close(false));
}

// Without a log a change goes to the main file and cannot be taken back: rollback is refused,
// whereas commit still has work to do, namely to bring the changes into the file.
TYPED_TEST(Interface, RollbackWithoutLogAndCommitWithout) {
  using T = TypeParam;
  ScratchPath path("rollback");
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  EXPECT_FALSE(db.rollback());
  EXPECT_EQ(db.errorCode(), NoLogFile);
  EXPECT_EQ(errorTextOf(db, false), "Discarding changes failed: no log file");
  KeyData<T> key("durable", 7, "x", 1);
  ASSERT_TRUE(db.store(key, true));
  EXPECT_TRUE(db.commit());
  {
    FileDB<T> reader(4096);
    ScratchPath copy("snapshot");
    // The copy is made while db is open, so finding the key in it proves that commit wrote it out
    // and that it did not wait for close.
    ASSERT_TRUE(reader.open(testing::snapshot(path.path(), copy), ReadOnly, false));
    KeyData<T> probe("durable", 7);
    EXPECT_TRUE(reader.fetch(probe));
    reader.close(false);
  }
  // close(false) without a log keeps the changes: there is nothing to drop.
  KeyData<T> later("later", 5, "y", 1);
  ASSERT_TRUE(db.store(later, true));
  ASSERT_TRUE(db.close(false));
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  KeyData<T> probe("later", 5);
  EXPECT_TRUE(db.fetch(probe));
  ASSERT_TRUE(db.close(false));
}

TEST(InterfaceVariants, AFileOfTheOtherVariantFailsWith1002AndOpensInItsOwn) {
  ScratchPath narrow("narrow");
  ScratchPath wide("wide");
  {
    FileDB32 a(4096);
    ASSERT_TRUE(a.open(narrow.path(), CreateNew, false));
    ASSERT_TRUE(a.close(true));
    FileDB64 b(4096);
    ASSERT_TRUE(b.open(wide.path(), CreateNew, false));
    ASSERT_TRUE(b.close(true));
  }
  FileDB32 db32(4096);
  FileDB64 db64(4096);
  // A file of the other width is reported like one without a header, with NoSuchFile, in both
  // directions and for a writing as well as a reading mode. The failed open leaves the object
  // closed, so the same two objects can open their own files below.
  EXPECT_FALSE(db32.open(wide.path(), OpenExisting, false));
  EXPECT_EQ(db32.errorCode(), NoSuchFile);
  EXPECT_FALSE(db32.isOpen());
  EXPECT_FALSE(db64.open(narrow.path(), ReadOnly, false));
  EXPECT_EQ(db64.errorCode(), NoSuchFile);
  EXPECT_FALSE(db64.isOpen());
  EXPECT_TRUE(db32.open(narrow.path(), ReadOnly, false));
  EXPECT_TRUE(db64.open(wide.path(), ReadOnly, false));
  // A newly created file uses the current hash in either variant; the legacy one applies only to
  // files that already carry it.
  EXPECT_EQ(db32.hashMode(), CurrentHash);
  EXPECT_EQ(db64.hashMode(), CurrentHash);
  EXPECT_TRUE(db32.close(false));
  EXPECT_TRUE(db64.close(false));
  // The file was not changed by the failed opens.
  EXPECT_EQ(readBytes(narrow.path()).size(), 20480u);
}

TYPED_TEST(Interface, AFileWhoseStatisticsRecordLiesUnderTheLegacyHashUsesTheLegacyHash) {
  using T = TypeParam;
  ScratchPath path("legacy");
  testing::makeLegacyHashFile<T>(path.path(), 300);
  FileDB<T> db(4096);
  ASSERT_TRUE(db.open(path.path(), OpenExisting, false));
  // The hash is a property of the file, settled at open by the hash under which the statistics
  // record is found. Using the other one would look for the 300 keys in the wrong places.
  EXPECT_EQ(db.hashMode(), LegacyHash);
  EXPECT_NE(db.usedBytes(), T(0));  // the counts come from the record found under the legacy hash
  EXPECT_FALSE(db.convertOnClose());
  for (int i = 0; i < 300; ++i) {
    std::string k = "legacy" + std::to_string(i);
    KeyData<T> key(k.data(), std::uint32_t(k.size()));
    ASSERT_TRUE(db.fetch(key)) << k;
    // fetch leaves in the key the hash it used and its kind, so the value can be checked against
    // legacyHash of the same bytes.
    EXPECT_EQ(key.hashMode, LegacyHash);
    EXPECT_EQ(key.hash, legacyHash(key.keyBytes, key.keyLength));
  }
  KeyData<T> changed("legacy7", 7, "new", 3);
  ASSERT_TRUE(db.store(changed, true));
  // Opening and 300 fetches left the flag unset; the first change sets it. A legacy file that is
  // merely read is thus not marked for conversion.
  EXPECT_TRUE(db.convertOnClose());
  ASSERT_TRUE(db.close(true));

  // A current-hash file never sets the flag.
  ScratchPath current("current");
  ASSERT_TRUE(db.open(current.path(), CreateNew, false));
  ASSERT_TRUE(db.store(changed, true));
  // The same object held the flag a moment ago for the legacy file, so this also shows that the
  // flag does not carry over to the next file opened.
  EXPECT_FALSE(db.convertOnClose());
  ASSERT_TRUE(db.close(true));
}

TEST(InterfaceVariants, OpenRecordsTheFullPath) {
  ScratchPath path("fullpath");
  FileDB32 db(4096);
  ASSERT_TRUE(db.open(path.path(), CreateNew, false));
  EXPECT_EQ(text(db.fullPath()), text(path.path()));  // the temporary folder is absolute already
  db.close(true);
}

// The inner block ends without commit or close, so the destructor alone has to bring the stored
// record into the file. The second object then opens the same path and must find it.
TEST(InterfaceVariants, DestroyingAnOpenObjectClosesIt) {
  ScratchPath path("destroy");
  {
    FileDB32 db(4096);
    ASSERT_TRUE(db.open(path.path(), CreateNew, false));
    KeyData<std::uint32_t> key("kept", 4, "v", 1);
    ASSERT_TRUE(db.store(key, true));
  }
  FileDB32 db(4096);
  ASSERT_TRUE(db.open(path.path(), ReadOnly, false));
  KeyData<std::uint32_t> probe("kept", 4);
  EXPECT_TRUE(db.fetch(probe));
  db.close(false);
}

}  // namespace
}  // namespace vanto::filedb
