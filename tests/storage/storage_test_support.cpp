/*
 * Gives the storage tests a place to work, content to store and a way to check it. Folders and
 * files come first: a scratch folder is created under a unique name and deleted with its content
 * at the end. For the content, a tree of nodes is built, either fixed or random. After a test has
 * put such a tree into a storage, the snapshot walks it recursively through the interfaces, and
 * the comparison walks tree and snapshot together. Interface failures and differences are recorded
 * as GoogleTest failures, so these helpers must run inside a test.
 */
#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "storage/compound_file_reader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vanto::storage::testing {

namespace {
// Separates the scratch folders of one process; the process id separates test programs running at
// the same time. Atomic, so that two threads can't draw the same number.
std::atomic<int> gCounter{0};

int processId() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}
}  // namespace

std::string narrow(const std::u16string& s) { return platform::toUtf8(s); }

ScratchFolder::ScratchFolder() {
  std::string leaf = "vanto_storage_" + std::to_string(processId()) + "_" + std::to_string(gCounter++);
  path_ = platform::temporaryFolder() + platform::kPathSeparator + platform::fromUtf8(leaf);
  // An earlier process with the same id may have left a folder of this name, for instance after a
  // crash. It is removed so that the test starts with an empty one.
  removeTree(path_);
  platform::createDirectory(path_);
}

ScratchFolder::~ScratchFolder() { removeTree(path_); }

std::u16string ScratchFolder::join(const std::u16string& name) const {
  return path_ + platform::kPathSeparator + name;
}

// Works as far as it can and reports nothing: results of the removals are ignored. A path that is
// no directory, including one that doesn't exist, goes to the file removal.
void removeTree(const std::u16string& path) {
  if (!platform::isDirectory(path)) {
    platform::removeFile(path);
    return;
  }
  // The entries are collected first and deleted afterwards, so the folder does not change while it
  // is being listed.
  std::vector<platform::DirectoryEntry> entries;
  platform::listDirectory(path, [&](const platform::DirectoryEntry& e) {
    entries.push_back(e);
    return true;
  });
  for (const auto& e : entries) {
    std::u16string child = path + platform::kPathSeparator + e.name;
    if (e.isDirectory) removeTree(child);
    else platform::removeFile(child);
  }
  // Has to come last, since a directory can be removed only when it is empty.
  platform::removeDirectory(path);
}

bool writeFileBytes(const std::u16string& path, const std::vector<unsigned char>& bytes) {
  platform::File f;
  if (!f.open(path, platform::FileAccess::ReadWrite, platform::FileCreation::CreateAlways)) return false;
  // With no bytes to write, creating the file has already done the work.
  return bytes.empty() || f.writeAt(0, bytes.data(), bytes.size());
}

// Returns an empty vector for a missing or unreadable file as well as for an empty one, so a
// caller can't tell these apart.
std::vector<unsigned char> readFileBytes(const std::u16string& path) {
  platform::File f;
  std::vector<unsigned char> out;
  std::uint64_t size = 0;
  if (!f.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting) || !f.size(&size)) return out;
  out.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (size) f.readAt(0, out.data(), out.size(), &got);
  // Cuts the result to what was really read, so a short read leaves no trailing zeros.
  out.resize(got);
  return out;
}

bool setLastWriteTime(const std::u16string& path, std::int64_t seconds) {
#ifdef _WIN32
  HANDLE h = CreateFileW(platform::asWide(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FILETIME counts steps of 100 ns from 1601, so seconds are multiplied by 10,000,000 and the
  // distance from 1601 to 1970 is added: 1 second becomes 116444736010000000.
  std::uint64_t t = static_cast<std::uint64_t>(seconds * 10000000LL + 116444736000000000LL);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok != FALSE;
#else
  struct timespec times[2];
  // Sets the access time too, whereas the Windows branch leaves it alone by passing null for it.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, platform::toUtf8(path).c_str(), times, 0) == 0;
#endif
}

Node caseTwinsTree() {
  auto stream = [](const char* name) {
    Node n;
    // Widens byte by byte, which is right only for ASCII names.
    n.name = std::u16string(name, name + std::char_traits<char>::length(name));
    n.data = bytesOf(name);
    return n;
  };
  Node root;
  root.storage = true;
  for (const char* name : {"ab", "AB", "aB", "x"}) root.children.push_back(stream(name));
  Node y;
  y.name = u"Y";
  y.storage = true;
  y.children.push_back(stream("q"));
  y.children.push_back(stream("Q"));
  root.children.push_back(y);
  return root;
}

std::vector<unsigned char> bytesOf(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

Seen snapshot(IBaseStorage* storage) {
  Seen seen;
  std::unique_ptr<IBaseEnumStorages> e;
  EXPECT_GE(storage->EnumElements(&e), 0);
  if (!e) return seen;
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t size = 0;
  int guard = 0;
  // The counter ends the walk after 100000 entries, should an enumerator fail to come to an end.
  while (e->Next(name, &isStream, &size) == kOk && guard++ < 100000) {
    std::u16string n(name);
    Seen child;
    child.isStream = isStream != 0;
    child.listedSize = size;
    if (child.isStream) {
      std::unique_ptr<IBaseStream> s;
      EXPECT_EQ(storage->OpenStream(name, kModeRead, &s), kOk) << narrow(n);
      if (s) {
        EXPECT_EQ(s->GetSize(&child.size), kOk);
        EXPECT_EQ(s->GetTime(&child.time), kOk);
        std::vector<unsigned char> buffer(70000);
        for (;;) {
          // Reset in each round: a failing Read that leaves the count alone then yields 0 and ends
          // the loop.
          std::uint64_t got = 0;
          EXPECT_GE(s->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got), 0);
          if (got == 0) break;
          child.data.insert(child.data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
      }
    } else {
      std::unique_ptr<IBaseStorage> sub;
      EXPECT_EQ(storage->OpenStorage(name, kModeRead, &sub), kOk) << narrow(n);
      if (sub) {
        Seen inner = snapshot(sub.get());
        // The inner snapshot describes its storage as a root and doesn't know its own entry, so
        // the listed size is filled in here before it replaces `child`.
        inner.isStream = false;
        inner.listedSize = size;
        child = std::move(inner);
      }
    }
    seen.order.push_back(n);
    // The map sorts by its own rule, so the delivered order is kept separately. A name delivered
    // twice would appear twice in `order` but once here, which makes the comparison fail.
    seen.children[n] = std::move(child);
  }
  return seen;
}

Node randomTree(std::mt19937& rng, int depth, int maxChildren) {
  Node root;
  root.storage = true;
  std::uniform_int_distribution<int> count(0, maxChildren);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> letter(0, 35);
  std::uniform_int_distribution<int> length(1, 31);
  std::set<std::u16string> upperNames;
  int n = count(rng);
  for (int i = 0; i < n; ++i) {
    Node c;
    int len = length(rng);
    for (int k = 0; k < len; ++k) {
      int l = letter(rng);
      // 0 to 25 give "a" to "z", 26 to 35 give "0" to "9".
      c.name += static_cast<char16_t>(l < 26 ? u'a' + l : u'0' + (l - 26));
    }
    std::u16string upper;
    for (char16_t ch : c.name) upper += cfb::upperCaseUnit(ch);
    // Names must differ after upper-casing. A repeated one is skipped, so a storage can get fewer
    // than `n` children.
    if (!upperNames.insert(upper).second) continue;
    int k = kind(rng);
    // Three of ten children become storages. At depth 0 none do, which ends the recursion.
    if (k < 3 && depth > 0) {
      c = [&] {
        Node sub = randomTree(rng, depth - 1, maxChildren);
        // The name drawn above is carried into the subtree before the assignment replaces `c`.
        sub.name = c.name;
        return sub;
      }();
    } else {
      // The sizes lie on and around 64 and 4096, the mini sector size and the mini stream cutoff
      // of compound files.
      std::size_t sizes[] = {0, 1, 63, 64, 65, 4095, 4096, 4097, 10000, 70000};
      std::size_t size = sizes[std::uniform_int_distribution<int>(0, 9)(rng)];
      c.data.resize(size);
      for (auto& b : c.data) b = static_cast<unsigned char>(rng());
    }
    root.children.push_back(std::move(c));
  }
  return root;
}

// A failing ASSERT leaves only this level; the caller goes on with its next child.
void expectMatches(const Node& expected, const Seen& seen, const std::string& where) {
  // Equal counts, together with finding each expected name below, rule out additional elements.
  ASSERT_EQ(expected.children.size(), seen.children.size()) << where;
  std::vector<std::u16string> names;
  for (const Node& c : expected.children) names.push_back(c.name);
  std::sort(names.begin(), names.end(), nameLess);
  EXPECT_EQ(names, seen.order) << where << ": order";
  for (const Node& c : expected.children) {
    auto it = seen.children.find(c.name);
    ASSERT_NE(it, seen.children.end()) << where << "/" << narrow(c.name);
    const Seen& s = it->second;
    std::string at = where + "/" + narrow(c.name);
    EXPECT_EQ(!c.storage, s.isStream) << at;
    if (c.storage) {
      expectMatches(c, s, at);
    } else {
      EXPECT_EQ(c.data.size(), s.size) << at;
      EXPECT_EQ(c.data.size(), s.listedSize) << at;
      // Compared as a truth value, so that a mismatch is reported in one line without printing the
      // contents.
      EXPECT_TRUE(c.data == s.data) << at << ": bytes differ";
    }
  }
}

}  // namespace vanto::storage::testing
