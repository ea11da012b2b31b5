// Reads a 256 MiB stream through the storage facade from a portable container of each variant and from a
// compound file, and the same number of bytes from a plain file in the same run, and prints the rates. Every
// file is put into the same page-cache state first (page_cache.h), so that the way it was written does not
// count. Then the resident memory that one read of each takes.
//
// usage: storage_read_bench [MiB] [rounds] [only]
// With `only`, just the plain file and the rows whose names contain it are written and read (for a profiler).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "compound_file_writer.h"
#include "page_cache.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "portable_container_writer.h"
#include "resident_memory.h"
#include "result_table.h"
#include "storage/lib_storage.h"
#include "storage_test_support.h"

using namespace vanto::storage;
using namespace vanto::storage::testing;

namespace {

using vanto::bench::kChunk;
using vanto::bench::seconds;

// Reads the stream "Data" of the container whole; returns the seconds taken, or -1.
double readThroughFacade(const std::u16string& path, std::uint64_t expect) {
  std::vector<unsigned char> buffer(kChunk);
  auto start = std::chrono::steady_clock::now();
  std::uint64_t capacity = 1024;
  std::vector<char16_t> message(1024);
  auto folder = LibStorage::openStorage(path.c_str(), &capacity, message.data());
  if (!folder) return -1;
  auto file = folder->openFile(u"Data");
  if (!file) return -1;
  std::uint64_t total = 0, got = 0;
  while ((got = file->read(buffer.data(), kChunk)) > 0) total += got;
  file.reset();
  folder.reset();
  double s = seconds(start);
  return total == expect ? s : -1;
}

double readPlain(const std::u16string& path, std::uint64_t expect) {
  std::vector<unsigned char> buffer(kChunk);
  auto start = std::chrono::steady_clock::now();
  vanto::platform::File f;
  if (!f.open(path, vanto::platform::FileAccess::Read, vanto::platform::FileCreation::OpenExisting)) return -1;
  std::uint64_t total = 0;
  std::size_t got = 0;
  while (f.readAt(total, buffer.data(), kChunk, &got) && got > 0) total += got;
  double s = seconds(start);
  return total == expect ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  const std::uint64_t size = mib * 1024 * 1024;
  ScratchFolder scratch;

  Node tree;
  tree.storage = true;
  Node data;
  data.name = u"Data";
  data.data.resize(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < data.data.size(); ++i) data.data[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
  tree.children.push_back(std::move(data));

  const std::u16string plain = scratch.join(u"plain.bin");
  const std::u16string p32 = scratch.join(u"portable32.db");
  const std::u16string p64 = scratch.join(u"portable64.db");
  // The same stream with a block size setting of 64 KiB: fewer, larger blocks, so fewer block-address fetches.
  const std::u16string p32Large = scratch.join(u"portable32large.db");
  const std::u16string p64Large = scratch.join(u"portable64large.db");
  PortableOptions large;
  large.blockSizeSetting = 65536;
  const std::u16string cfb = scratch.join(u"compound.cfb");
  struct Row {
    const char* name;
    std::u16string path;
    bool facade;
    std::function<bool()> write;
    double best = 1e30;
  } rows[] = {
      {"plain file", plain, false, [&] { return writeFileBytes(plain, tree.children[0].data); }},
      {"portable 32, R=2K", p32, true, [&] { return writePortableContainer<std::uint32_t>(p32, tree); }},
      {"portable 64, R=2K", p64, true, [&] { return writePortableContainer<std::uint64_t>(p64, tree); }},
      {"portable 32, R=64K", p32Large, true, [&] { return writePortableContainer<std::uint32_t>(p32Large, tree, large); }},
      {"portable 64, R=64K", p64Large, true, [&] { return writePortableContainer<std::uint64_t>(p64Large, tree, large); }},
      {"compound file v4", cfb, true, [&] { return writeFileBytes(cfb, writeCompoundFile(tree, 4)); }}};
  auto wanted = [&](const Row& row) { return !row.facade || std::string(row.name).find(only) != std::string::npos; };
  std::printf("writing %llu MiB containers...\n", static_cast<unsigned long long>(mib));
  for (Row& row : rows)
    if (wanted(row) && !row.write()) {
      std::fprintf(stderr, "could not write the containers\n");
      return 1;
    }
  tree.children.clear();
  for (Row& row : rows)
    if (wanted(row) && !vanto::bench::cacheAsReadAhead(row.path)) {
      std::fprintf(stderr, "could not read the containers back\n");
      return 1;
    }

  const bool measured = vanto::bench::keepBestOfRounds(rows, rounds, "read failed", [&](const Row& row) {
    if (!wanted(row)) return 0.0;
    return row.facade ? readThroughFacade(row.path, size) : readPlain(row.path, size);
  });
  if (!measured) return 1;
  vanto::bench::printResultTable("source", rows, mib);
  std::printf("\nresident memory of one read of %llu MiB, MiB above the start\n", static_cast<unsigned long long>(mib));
  for (const Row& row : rows) {
    if (!wanted(row)) continue;
    const long long bytes = vanto::bench::residentGrowthOf(
        [&] { row.facade ? readThroughFacade(row.path, size) : readPlain(row.path, size); });
    std::printf("%-20s %10.1f\n", row.name, bytes / 1048576.0);
  }
  return 0;
}
