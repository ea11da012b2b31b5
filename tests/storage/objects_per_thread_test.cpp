// Several threads at once, each with database and container objects of its own: what a thread sees never
// depends on the others, neither its records nor its objects' generations nor its last error. Built with
// ThreadSanitizer (the native-tsan preset) the same runs must give no report.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filedb/file_db.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "storage/lib_storage.h"
#include "storage/portable_storage.h"
#include "storage_test_support.h"

namespace vanto::storage::testing {
namespace {

constexpr unsigned kThreads = 4;

// Lets every thread pass only when all have arrived, so that their work overlaps, or so that one thread's step
// is certain to have happened before another's check.
class Barrier {
 public:
  explicit Barrier(unsigned count) : count_(count) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned round = round_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++round_;
      changed_.notify_all();
      return;
    }
    changed_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const unsigned count_;
  unsigned arrived_ = 0;
  unsigned round_ = 0;
};

// Runs body(i) on kThreads threads at once; returns each thread's problems, one text per problem. The checks
// are made here, on the test's own thread, so that the threads only report.
std::vector<std::string> onThreads(const std::function<void(unsigned, std::vector<std::string>&)>& body) {
  std::vector<std::vector<std::string>> found(kThreads);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { body(i, found[i]); });
  for (std::thread& t : threads) t.join();
  std::vector<std::string> all;
  for (unsigned i = 0; i < kThreads; ++i)
    for (const std::string& p : found[i]) all.push_back("thread " + std::to_string(i) + ": " + p);
  return all;
}

std::string hex(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string valueOf(unsigned thread, unsigned record) {
  return "value of " + std::to_string(record) + " on " + std::to_string(thread) + std::string(record % 97, 'v');
}

// Open, fill, commit, reorganise (a temporary copy), close, and read back through a second object, for one
// variant. Returns the generations the objects had, which must be the thread's own.
template <class T>
std::vector<std::uint32_t> databaseRound(const std::u16string& path, unsigned thread, bool useLog,
                                         std::vector<std::string>& problems) {
  constexpr unsigned kRecords = 400;
  std::vector<std::uint32_t> generations;
  const auto problem = [&](const std::string& what, const filedb::FileDB<T>& db) {
    problems.push_back(what + " (error " + std::to_string(db.errorCode()) + ", " + std::to_string(sizeof(T) * 8) +
                       "-bit)");
  };
  {
    filedb::FileDB<T> db(512);
    if (!db.open(path, filedb::CreateAlways, useLog)) return problem("open for writing", db), generations;
    generations.push_back(db.generation());
    for (unsigned r = 0; r < kRecords; ++r) {
      const std::string key = "key " + std::to_string(r);
      const std::string value = valueOf(thread, r);
      filedb::KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()), value.data(),
                           static_cast<std::uint32_t>(value.size()));
      if (!db.store(k, true)) return problem("store", db), generations;
      if (r % 100 == 99 && !db.commit()) return problem("commit", db), generations;
    }
    if (!db.reorganize()) problem("reorganize", db);
    if (!db.close(true)) problem("close", db);
  }
  filedb::FileDB<T> reader(512);
  if (!reader.open(path, filedb::ReadOnly, false)) return problem("open for reading", reader), generations;
  generations.push_back(reader.generation());
  unsigned seen = 0;
  filedb::KeyData<T> k;
  for (bool more = reader.firstKey(k); more; more = reader.nextKey(k)) ++seen;
  if (seen != kRecords) problems.push_back("walk found " + std::to_string(seen) + " records");
  for (unsigned r = 0; r < kRecords; r += 37) {
    const std::string key = "key " + std::to_string(r);
    filedb::KeyAddress<T> a(key.data(), static_cast<std::uint32_t>(key.size()));
    if (!reader.fetch(a)) {
      problem("fetch " + key, reader);
    } else {
      if (a.ownerGeneration != reader.generation()) problems.push_back("address of another generation");
      std::string value(a.valueLength, '\0');
      if (!reader.readAt(a.valueAddress, a.valueLength, &value[0], false) || value != valueOf(thread, r))
        problems.push_back("another value for " + key);
    }
  }
  reader.close(false);
  return generations;
}

TEST(ObjectsPerThread, DatabasesOfBothVariantsFilledSideBySideKeepTheirRecordsAndGenerations) {
  ScratchFolder folder;
  Barrier start(kThreads);
  std::vector<std::vector<std::uint32_t>> generations32(kThreads), generations64(kThreads);
  const std::vector<std::string> problems = onThreads([&](unsigned i, std::vector<std::string>& p) {
    const std::u16string base = folder.join(platform::fromUtf8("thread" + std::to_string(i)));
    start.arriveAndWait();
    for (unsigned round = 0; round < 3; ++round) {
      const bool useLog = (i + round) % 2 == 0;
      for (std::uint32_t g : databaseRound<std::uint32_t>(base + u"-32.db", i, useLog, p))
        generations32[i].push_back(g);
      for (std::uint32_t g : databaseRound<std::uint64_t>(base + u"-64.db", i, useLog, p))
        generations64[i].push_back(g);
    }
  });
  EXPECT_EQ(problems, std::vector<std::string>());
  // Every object of a variant was constructed with a generation of its own: 16 times a count that no two
  // constructions share.
  for (const auto* all : {&generations32, &generations64}) {
    std::set<std::uint32_t> distinct;
    std::size_t n = 0;
    for (const auto& one : *all) {
      for (std::uint32_t g : one) distinct.insert(g & ~15u);
      n += one.size();
    }
    EXPECT_EQ(n, kThreads * 3 * 2);
    EXPECT_EQ(distinct.size(), n);
  }
}

// The tree that thread i writes: a storage with a stream of more than one block and an empty one, and a stream
// at the root.
std::vector<unsigned char> streamBytes(unsigned thread, std::size_t size) {
  std::vector<unsigned char> v(size);
  for (std::size_t j = 0; j < size; ++j) v[j] = static_cast<unsigned char>(j * 7 + thread * 31 + (j >> 8));
  return v;
}

bool writeStream(IBaseStorage* storage, const char16_t* name, const std::vector<unsigned char>& bytes) {
  std::unique_ptr<IBaseStream> s;
  std::uint64_t put = 0;
  return storage->CreateStream(name, kModeCreateReadWrite, &s) == kOk &&
         (bytes.empty() || s->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &put) == kOk) &&
         put == bytes.size();
}

std::vector<unsigned char> readStream(IBaseStorage* storage, const char16_t* name) {
  std::unique_ptr<IBaseStream> s;
  std::uint64_t size = 0, got = 0;
  if (storage->OpenStream(name, kModeRead, &s) != kOk || s->GetSize(&size) != kOk) return {0xEE};
  std::vector<unsigned char> bytes(size);
  if (size != 0 && (s->Read(bytes.data(), static_cast<std::uint32_t>(size), &got) != kOk || got != size)) return {0xEE};
  return bytes;
}

TEST(ObjectsPerThread, ContainersWrittenSideBySideReadBackAsWritten) {
  ScratchFolder folder;
  Barrier start(kThreads);
  const std::vector<std::string> problems = onThreads([&](unsigned i, std::vector<std::string>& p) {
    start.arriveAndWait();
    for (unsigned round = 0; round < 3; ++round) {
      const std::u16string path =
          folder.join(platform::fromUtf8("container" + std::to_string(i) + "-" + std::to_string(round) + ".db"));
      const PortableVariant variant = (i + round) % 2 ? PortableVariant::Offsets64 : PortableVariant::Offsets32;
      const std::vector<unsigned char> big = streamBytes(i, 9000 + 1000 * round), small = streamBytes(i + 1, 100);
      {
        std::unique_ptr<IBaseStorage> root;
        if (createPortableStorage(path.c_str(), variant, 2048, round != 1, &root) != kOk) {
          p.push_back("create");
          continue;
        }
        std::unique_ptr<IBaseStorage> sub;
        if (root->CreateStorage(u"Sub", kModeCreateReadWrite, &sub) != kOk || !writeStream(sub.get(), u"Big", big) ||
            !writeStream(sub.get(), u"Empty", {}) || !writeStream(root.get(), u"Small", small))
          p.push_back("write");
        sub.reset();
        if (root->Commit() != kOk) p.push_back("commit");
      }
      std::unique_ptr<IBaseStorage> root = openStorageByKind(path.c_str());
      if (!root) {
        p.push_back("open for reading, last error " + hex(LibStorage::lastError()));
        continue;
      }
      std::unique_ptr<IBaseStorage> sub;
      if (root->OpenStorage(u"Sub", kModeRead, &sub) != kOk) {
        p.push_back("open Sub");
        continue;
      }
      if (readStream(sub.get(), u"Big") != big || !readStream(sub.get(), u"Empty").empty() ||
          readStream(root.get(), u"Small") != small)
        p.push_back("other bytes in round " + std::to_string(round));
    }
  });
  EXPECT_EQ(problems, std::vector<std::string>());
}

TEST(ObjectsPerThread, EachThreadKeepsItsOwnLastError) {
  ScratchFolder folder;
  // This thread's last error, which nothing the others do may change.
  LibStorage::setLastErrorFrom(kFileAlreadyExists);
  Barrier step(kThreads);
  const std::vector<std::string> problems = onThreads([&](unsigned i, std::vector<std::string>& p) {
    // Thread 0 fails a real open; the others set codes of their own, one after the other, each after the
    // failure of the thread before it, so that every thread's code has been overwritten were it shared.
    std::uint32_t mine = 0;
    for (unsigned turn = 0; turn < kThreads; ++turn) {
      if (turn == i) {
        if (i == 0) {
          const std::u16string missing = folder.join(u"no such folder") + platform::kPathSeparator + u"x.db";
          if (openStorageByKind(missing.c_str())) p.push_back("a missing container opened");
        } else {
          LibStorage::setLastErrorFrom(static_cast<Result>(0x80030100u + i));
        }
        mine = LibStorage::lastError();
        if (mine == 0) p.push_back("no last error after the failure");
      }
      step.arriveAndWait();
    }
    if (LibStorage::lastError() != mine)
      p.push_back("last error " + hex(LibStorage::lastError()) + ", its own was " + hex(mine));
  });
  EXPECT_EQ(problems, std::vector<std::string>());
  EXPECT_EQ(LibStorage::lastError(), static_cast<std::uint32_t>(kFileAlreadyExists));
}

}  // namespace
}  // namespace vanto::storage::testing
