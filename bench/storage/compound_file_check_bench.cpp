// What the whole-file check costs before a compound file is opened: on large files of both versions (one big
// stream) and on a file of many small streams, the check alone, the open through the facade (which runs it)
// and the open plus reading every byte, best of some rounds. On Windows the system's structured storage opens
// the file after the check; elsewhere the reader keeps what the check parsed.
//
// usage: compound_file_check_bench [MiB] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compound_file_writer.h"
#include "platform/text.h"
#include "storage/compound_file_check.h"
#include "storage/lib_storage.h"
#include "result_table.h"
#include "storage_test_support.h"

using namespace vanto::storage;
using namespace vanto::storage::testing;

namespace {

using vanto::bench::seconds;

double check(const std::u16string& path) {
  auto start = std::chrono::steady_clock::now();
  if (failed(cfb::openCheckedCompoundFile(path))) return -1;
  return seconds(start);
}

// Opens the container through the facade and reads the streams named (all of them when names is empty: only
// the open is timed).
double openAndRead(const std::u16string& path, const std::vector<std::u16string>& names) {
  std::vector<unsigned char> buffer(64 * 1024);
  auto start = std::chrono::steady_clock::now();
  std::uint64_t capacity = 1024;
  std::vector<char16_t> message(1024);
  auto folder = LibStorage::openStorage(path.c_str(), &capacity, message.data());
  if (!folder) return -1;
  for (const std::u16string& name : names) {
    auto file = folder->openFile(name.c_str());
    if (!file) return -1;
    while (file->read(buffer.data(), buffer.size()) > 0) {
    }
  }
  folder.reset();
  return seconds(start);
}

template <class F>
double best(int rounds, F f) {
  double b = 1e30;
  for (int i = 0; i < rounds; ++i) b = std::min(b, f());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  ScratchFolder scratch;
  struct Case {
    const char* what;
    std::u16string path;
    std::vector<std::u16string> streams;
  };
  std::vector<Case> cases;
  {
    Node big;
    big.storage = true;
    Node data;
    data.name = u"Data";
    data.data.assign(static_cast<std::size_t>(mib << 20), 0x5A);
    big.children.push_back(std::move(data));
    for (int version : {3, 4}) {
      std::u16string path = scratch.join(u"big" + vanto::platform::fromUtf8(std::to_string(version)) + u".cfb");
      if (!writeFileBytes(path, writeCompoundFile(big, version))) return 1;
      cases.push_back({version == 3 ? "one big stream, version 3" : "one big stream, version 4", path, {u"Data"}});
    }
  }
  {
    Node many;
    many.storage = true;
    std::vector<std::u16string> names;
    for (int i = 0; i < 20000; ++i) {
      Node s;
      s.name = u"S" + vanto::platform::fromUtf8(std::to_string(i));
      s.data.assign(static_cast<std::size_t>(100 + i % 8000), 0x33);
      names.push_back(s.name);
      many.children.push_back(std::move(s));
    }
    std::u16string path = scratch.join(u"many.cfb");
    if (!writeFileBytes(path, writeCompoundFile(many, 4))) return 1;
    cases.push_back({"20000 streams of 100 to 8099 bytes, version 4", path, names});
  }
  std::printf("| file | check (s) | open (s) | open and read all (s) | check / read all |\n|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    double checkSeconds = best(rounds, [&] { return check(c.path); });
    double openSeconds = best(rounds, [&] { return openAndRead(c.path, {}); });
    double readSeconds = best(rounds, [&] { return openAndRead(c.path, c.streams); });
    std::printf("| %s | %.4f | %.4f | %.4f | %.3f |\n", c.what, checkSeconds, openSeconds, readSeconds,
                checkSeconds / readSeconds);
  }
  return 0;
}
