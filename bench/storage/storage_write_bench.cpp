// Writes a 256 MiB stream into new portable containers of each variant (default and 64 KiB blocks) through the
// storage interfaces, and the same bytes into a plain file in the same run, and prints the rates. Every target is
// a new file (the last round's is removed before the timing starts), written into the page cache. The container is
// closed inside the timing, and its close commits: it writes its structures and forces the file to disk. So the
// plain file is written twice, once closed at once and once forced to disk before its close, and the table gives
// the ratio to each. Then the resident memory that one write takes, for a quarter of the stream and for all of it.
//
// usage: storage_write_bench [MiB] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "resident_memory.h"
#include "result_table.h"
#include "storage/portable_storage.h"
#include "storage_test_support.h"

using namespace vanto::storage;
using namespace vanto::storage::testing;

namespace {

using vanto::bench::kChunk;
using vanto::bench::seconds;

double writePortable(const std::u16string& path, PortableVariant variant, std::uint32_t r, const unsigned char* bytes,
                     std::size_t size) {
  vanto::platform::removeFile(path);
  auto start = std::chrono::steady_clock::now();
  {
    std::unique_ptr<IBaseStorage> root;
    if (createPortableStorage(path.c_str(), variant, r, false, &root) != kOk) return -1;
    std::unique_ptr<IBaseStream> s;
    if (root->CreateStream(u"Data", kModeCreateReadWrite, &s) != kOk) return -1;
    for (std::size_t at = 0; at < size; at += kChunk) {
      std::uint64_t put = 0;
      const auto n = static_cast<std::uint32_t>(std::min(kChunk, size - at));
      if (s->Write(bytes + at, n, &put) != kOk || put != n) return -1;
    }
  }
  return seconds(start);
}

double writePlain(const std::u16string& path, const unsigned char* bytes, std::size_t size, bool synced) {
  vanto::platform::removeFile(path);
  auto start = std::chrono::steady_clock::now();
  {
    vanto::platform::File f;
    if (!f.open(path, vanto::platform::FileAccess::ReadWrite, vanto::platform::FileCreation::CreateNew)) return -1;
    for (std::size_t at = 0; at < size; at += kChunk)
      if (!f.writeAt(at, bytes + at, std::min(kChunk, size - at))) return -1;
    if (synced && !f.sync()) return -1;
  }
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  ScratchFolder scratch;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(mib * 1024 * 1024));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 24);

  struct Row {
    const char* name;
    int kind;  // 0 plain, 1 plain forced to disk, else the variant and block setting below
    PortableVariant variant;
    std::uint32_t r;
    double best = 1e30;
  } rows[] = {{"plain file", 0, PortableVariant::Offsets32, 0},
              {"plain file, synced", 1, PortableVariant::Offsets32, 0},
              {"portable 32, R=2K", 2, PortableVariant::Offsets32, 2048},
              {"portable 64, R=2K", 2, PortableVariant::Offsets64, 2048},
              {"portable 32, R=64K", 2, PortableVariant::Offsets32, 65536},
              {"portable 64, R=64K", 2, PortableVariant::Offsets64, 65536}};
  const std::u16string plain = scratch.join(u"plain.bin"), container = scratch.join(u"container.db");
  auto write = [&](const Row& row, std::size_t size) {
    return row.kind < 2 ? writePlain(plain, bytes.data(), size, row.kind == 1)
                        : writePortable(container, row.variant, row.r, bytes.data(), size);
  };
  const bool measured = vanto::bench::keepBestOfRounds(rows, rounds, "write failed",
                                                       [&](const Row& row) { return write(row, bytes.size()); });
  if (!measured) return 1;
  vanto::bench::printResultTable("target", rows, mib, 1);
  std::printf("\nresident memory of one write, MiB above the start: of %llu MiB / of %llu MiB\n",
              static_cast<unsigned long long>(mib / 4), static_cast<unsigned long long>(mib));
  for (const Row& row : rows) {
    const long long quarter = vanto::bench::residentGrowthOf([&] { write(row, bytes.size() / 4); });
    const long long whole = vanto::bench::residentGrowthOf([&] { write(row, bytes.size()); });
    std::printf("%-20s %10.1f %10.1f\n", row.name, quarter / 1048576.0, whole / 1048576.0);
  }
  vanto::platform::removeFile(plain);
  vanto::platform::removeFile(container);
  return 0;
}
