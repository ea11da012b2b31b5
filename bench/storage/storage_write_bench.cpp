// Writes a 256 MiB stream into new portable containers of each variant (default and 64 KiB blocks) through the
// storage interfaces, and the same bytes into a plain file in the same run, and prints the rates. Neither side
// forces its bytes to disk; the container is closed (its structures written) inside the timing.
//
// usage: storage_write_bench [MiB] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "result_table.h"
#include "storage/portable_storage.h"
#include "storage_test_support.h"

using namespace vanto::storage;
using namespace vanto::storage::testing;

namespace {

using vanto::bench::kChunk;
using vanto::bench::seconds;

double writePortable(const std::u16string& path, PortableVariant variant, std::uint32_t r,
                     const std::vector<unsigned char>& bytes) {
  vanto::platform::removeFile(path);
  auto start = std::chrono::steady_clock::now();
  {
    std::unique_ptr<IBaseStorage> root;
    if (createPortableStorage(path.c_str(), variant, r, false, &root) != kOk) return -1;
    std::unique_ptr<IBaseStream> s;
    if (root->CreateStream(u"Data", kModeCreateReadWrite, &s) != kOk) return -1;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      std::uint64_t put = 0;
      const auto n = static_cast<std::uint32_t>(std::min(kChunk, bytes.size() - at));
      if (s->Write(bytes.data() + at, n, &put) != kOk || put != n) return -1;
    }
  }
  return seconds(start);
}

double writePlain(const std::u16string& path, const std::vector<unsigned char>& bytes) {
  auto start = std::chrono::steady_clock::now();
  {
    vanto::platform::File f;
    if (!f.open(path, vanto::platform::FileAccess::ReadWrite, vanto::platform::FileCreation::CreateAlways)) return -1;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk)
      if (!f.writeAt(at, bytes.data() + at, std::min(kChunk, bytes.size() - at))) return -1;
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
    int kind;  // 0 plain, else the variant and block setting below
    PortableVariant variant;
    std::uint32_t r;
    double best = 1e30;
  } rows[] = {{"plain file", 0, PortableVariant::Offsets32, 0},
              {"portable 32, R=2K", 1, PortableVariant::Offsets32, 2048},
              {"portable 64, R=2K", 1, PortableVariant::Offsets64, 2048},
              {"portable 32, R=64K", 1, PortableVariant::Offsets32, 65536},
              {"portable 64, R=64K", 1, PortableVariant::Offsets64, 65536}};
  const std::u16string plain = scratch.join(u"plain.bin"), container = scratch.join(u"container.db");
  const bool measured = vanto::bench::keepBestOfRounds(rows, rounds, "write failed", [&](const Row& row) {
    return row.kind == 0 ? writePlain(plain, bytes) : writePortable(container, row.variant, row.r, bytes);
  });
  if (!measured) return 1;
  vanto::bench::printResultTable("target", rows, mib);
  return 0;
}
