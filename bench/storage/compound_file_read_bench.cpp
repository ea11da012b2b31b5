// Reads the same compound files with the project's own reader and with a peer, in one run, and prints the
// seconds of each (best of the rounds, which alternate between the two readers) and their ratio. The peer is the
// system's structured storage (through the storage facade) on Windows, and libgsf where the program was built
// with it.
//
// Files: one large stream in a version 3 file (512-byte sectors) and in a version 4 file (4096-byte sectors), and
// 2000 small streams (in the mini stream) in a version 3 file. A reading opens the file, reads every stream whole
// and closes it. The own reader opens the file as the compound-file backend does, whole-file check included; on
// Windows the facade runs the same check before the system opens the file, so there both sides pay for it.
//
// usage: compound_file_read_bench [MiB] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "compound_file_writer.h"
#include "platform/text.h"
#include "result_table.h"
#include "storage/compound_file_check.h"
#include "storage/compound_file_reader.h"
#include "storage/lib_storage.h"
#include "storage_test_support.h"

#ifdef VANTO_BENCH_LIBGSF
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>
#endif

using namespace vanto::storage;
using namespace vanto::storage::testing;

namespace {

using vanto::bench::kChunk;
using vanto::bench::seconds;

struct Workload {
  const char* name;
  std::u16string path;
  std::vector<std::u16string> streams;
  std::uint64_t bytes = 0;
};

// Own reader, opened with the whole-file check: every stream read whole, in 64 KiB reads.
std::uint64_t readOwn(const Workload& w) {
  std::shared_ptr<cfb::CompoundFile> file;
  if (failed(cfb::openCheckedCompoundFile(w.path, &file))) return 0;
  std::vector<unsigned char> buffer(kChunk);
  std::uint64_t total = 0;
  for (const std::u16string& name : w.streams) {
    std::uint32_t index = 0;
    cfb::StreamChain chain;
    if (!file->findChild(cfb::CompoundFile::kRoot, name, &index) || failed(file->streamChain(index, &chain))) return 0;
    std::size_t got = 0;
    for (std::uint64_t at = 0; file->read(chain, at, buffer.data(), kChunk, &got) && got > 0; at += got) total += got;
  }
  return total;
}

#ifdef _WIN32
// The system's structured storage, through the storage facade.
std::uint64_t readSystem(const Workload& w) {
  std::uint64_t capacity = 1024;
  std::vector<char16_t> message(1024);
  auto folder = LibStorage::openStorage(w.path.c_str(), &capacity, message.data());
  if (!folder) return 0;
  std::vector<unsigned char> buffer(kChunk);
  std::uint64_t total = 0;
  for (const std::u16string& name : w.streams) {
    auto stream = folder->openFile(name.c_str());
    if (!stream) return 0;
    for (std::uint64_t got; (got = stream->read(buffer.data(), kChunk)) > 0;) total += got;
  }
  return total;
}
#endif

#ifdef VANTO_BENCH_LIBGSF
std::uint64_t readLibgsf(const Workload& w) {
  GError* error = nullptr;
  GsfInput* input = gsf_input_mmap_new(vanto::platform::toUtf8(w.path).c_str(), &error);
  if (!input) return 0;
  GsfInfile* ole = gsf_infile_msole_new(input, &error);
  g_object_unref(input);
  if (!ole) return 0;
  std::vector<unsigned char> buffer(kChunk);
  std::uint64_t total = 0;
  for (const std::u16string& name : w.streams) {
    GsfInput* child = gsf_infile_child_by_name(ole, vanto::platform::toUtf8(name).c_str());
    if (!child) break;
    for (gsf_off_t left = gsf_input_size(child); left > 0;) {
      const std::size_t n = left < gsf_off_t(kChunk) ? static_cast<std::size_t>(left) : kChunk;
      if (!gsf_input_read(child, n, buffer.data())) break;
      total += n;
      left -= n;
    }
    g_object_unref(child);
  }
  g_object_unref(ole);
  return total;
}
#endif

struct Row {
  const char* name;
  std::function<std::uint64_t(const Workload&)> reader;
  double best = 1e30;
};

// Seconds of one reading of w; negative when it fails or comes out short.
double timeOnce(const Row& row, const Workload& w) {
  auto start = std::chrono::steady_clock::now();
  const std::uint64_t got = row.reader(w);
  const double s = vanto::bench::seconds(start);
  return got == w.bytes ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
#ifdef VANTO_BENCH_LIBGSF
  gsf_init();
#endif
  ScratchFolder scratch;

  Node big;
  big.storage = true;
  Node data;
  data.name = u"Data";
  data.data.resize(static_cast<std::size_t>(mib << 20));
  for (std::size_t i = 0; i < data.data.size(); ++i) data.data[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
  big.children.push_back(std::move(data));

  Node small;
  small.storage = true;
  Workload many{"2000 small streams, version 3", scratch.join(u"small.cfb"), {}, 0};
  for (int i = 0; i < 2000; ++i) {
    Node s;
    char name[16];
    std::snprintf(name, sizeof name, "S%04d", i);
    s.name = vanto::platform::fromUtf8(name);
    s.data.resize(500 + (i * 37) % 3000);  // all below the 4096-byte mini-stream cutoff
    for (std::size_t k = 0; k < s.data.size(); ++k) s.data[k] = static_cast<unsigned char>(k + i);
    many.streams.push_back(s.name);
    many.bytes += s.data.size();
    small.children.push_back(std::move(s));
  }

  Workload v3{"one stream, version 3 (512-byte sectors)", scratch.join(u"big3.cfb"), {u"Data"}, mib << 20};
  Workload v4{"one stream, version 4 (4096-byte sectors)", scratch.join(u"big4.cfb"), {u"Data"}, mib << 20};
  if (!writeFileBytes(v3.path, writeCompoundFile(big, 3)) || !writeFileBytes(v4.path, writeCompoundFile(big, 4)) ||
      !writeFileBytes(many.path, writeCompoundFile(small, 3))) {
    std::fprintf(stderr, "could not write the files\n");
    return 1;
  }

#if defined(_WIN32)
  const char* peerName = "ole32";
  std::function<std::uint64_t(const Workload&)> peer = readSystem;
#elif defined(VANTO_BENCH_LIBGSF)
  const char* peerName = "libgsf";
  std::function<std::uint64_t(const Workload&)> peer = readLibgsf;
#else
  const char* peerName = nullptr;
  std::function<std::uint64_t(const Workload&)> peer;
#endif
  std::printf("| file (%llu MiB streams; best of %d) | own reader (s) | %s (s) | own / peer time |\n|---|---|---|---|\n",
              static_cast<unsigned long long>(mib), rounds, peerName ? peerName : "no peer");
  bool ok = true;
  for (const Workload* w : {&v3, &v4, &many}) {
    Row rows[] = {{"own reader", readOwn}, {peerName ? peerName : "no peer", peer}};
    ok = vanto::bench::keepBestOfRounds(rows, rounds, "reading failed or came out short",
                                        [&](const Row& row) { return row.reader ? timeOnce(row, *w) : 0.0; }) &&
         ok;
    if (peer)
      std::printf("| %s | %.4f | %.4f | %.2f |\n", w->name, rows[0].best, rows[1].best, rows[0].best / rows[1].best);
    else
      std::printf("| %s | %.4f | - | - |\n", w->name, rows[0].best);
  }
  return ok ? 0 : 1;
}
