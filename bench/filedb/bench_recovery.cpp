// Recovery of a sound file against the engine's reorganize of the same file and against GDBM's gdbm_recover of a
// GDBM file of the same records, in one run.
//
//   bench_filedb_recovery [--dir D] [--records N] [--rounds R]
//
// The files hold N records (16-byte keys, 100-byte values; 1M unless --records). Each round works on a fresh copy
// of the file (the copy is not timed; every file is in the page cache): recoverDatabaseFile into a new file, the
// same of a copy whose header was overwritten with zeros (so the whole file is searched for buckets),
// FileDB::reorganize of the copy (open, reorganize, close), and gdbm_open, gdbm_recover with GDBM_RCVR_FORCE (no
// check pass first: it rebuilds the file from its buckets), gdbm_close. All three end with the new file on disk
// (the engine's close syncs; gdbm_recover writes the new file and renames it over the old). Seconds, the median
// of the rounds, and each time as a ratio to reorganize.
#include <gdbm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "filedb/file_db.h"
#include "filedb/recovery.h"
#include "key_mix.h"
#include "platform/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using vanto::bench::mix;
using vanto::platform::fromUtf8;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void key(std::uint64_t i, std::uint8_t out[16]) {
  const std::uint64_t a = mix(i), b = mix(i ^ 0xA5A5A5A5A5A5A5A5ull);
  std::memcpy(out, &a, 8);
  std::memcpy(out + 8, &b, 8);
}

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return in.good() || in.eof();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp";
  std::uint64_t records = 1000000;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--records") records = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string source = dir + "/bench-recovery-source.db", work = dir + "/bench-recovery-work.db",
                    out = dir + "/bench-recovery-out.db", gsource = dir + "/bench-recovery-source.gdbm",
                    gwork = dir + "/bench-recovery-work.gdbm";
  std::vector<std::uint8_t> value(100);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7);

  std::remove(source.c_str());
  {
    vanto::filedb::FileDB<std::uint32_t> db(4096);
    if (!db.open(fromUtf8(source), vanto::filedb::CreateNew, false)) return 1;
    std::uint8_t k[16];
    for (std::uint64_t i = 0; i < records; ++i) {
      key(i, k);
      vanto::filedb::KeyData<std::uint32_t> kd(k, 16, value.data(), 100);
      if (!db.store(kd, true)) return 1;
    }
    db.close(true);
  }
  std::remove(gsource.c_str());
  {
    GDBM_FILE g = gdbm_open(gsource.c_str(), 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, nullptr);
    if (!g) return 1;
    std::uint8_t k[16];
    for (std::uint64_t i = 0; i < records; ++i) {
      key(i, k);
      datum dk{reinterpret_cast<char*>(k), 16}, dv{reinterpret_cast<char*>(value.data()), 100};
      if (gdbm_store(g, dk, dv, GDBM_REPLACE) != 0) return 1;
    }
    gdbm_close(g);
  }

  std::vector<double> recover, searched, reorganize, gdbm;
  for (int r = 0; r < rounds; ++r) {
    std::remove(out.c_str());
    Clock::time_point t = Clock::now();
    const vanto::filedb::RecoverySummary s = vanto::filedb::recoverDatabaseFile(fromUtf8(source), fromUtf8(out));
    recover.push_back(since(t));
    if (!s.complete() || s.recordsRecovered != records) {
      std::fprintf(stderr, "recover: %s, %llu records\n", s.problem.c_str(),
                   static_cast<unsigned long long>(s.recordsRecovered));
      return 1;
    }

    // The same file with its header gone: the variant and block size are found by trying, the whole file is
    // searched for buckets, and the depth of the buckets tells the live ones from those that splits left behind.
    if (!copyFile(source, work)) return 1;
    {
      std::FILE* f = std::fopen(work.c_str(), "r+b");
      const std::uint8_t zeros[32] = {};
      if (!f || std::fwrite(zeros, 1, sizeof zeros, f) != sizeof zeros) return 1;
      std::fclose(f);
    }
    std::remove(out.c_str());
    t = Clock::now();
    const vanto::filedb::RecoverySummary h = vanto::filedb::recoverDatabaseFile(fromUtf8(work), fromUtf8(out));
    searched.push_back(since(t));
    if (!h.written || h.recordsRecovered != records) {
      std::fprintf(stderr, "recover without header: %s, %llu records\n", h.problem.c_str(),
                   static_cast<unsigned long long>(h.recordsRecovered));
      return 1;
    }

    if (!copyFile(source, work)) return 1;
    t = Clock::now();
    {
      vanto::filedb::FileDB<std::uint32_t> db(4096);
      if (!db.open(fromUtf8(work), vanto::filedb::OpenExisting, false) || !db.reorganize()) return 1;
      db.close(true);
    }
    reorganize.push_back(since(t));

    if (!copyFile(gsource, gwork)) return 1;
    t = Clock::now();
    GDBM_FILE g = gdbm_open(gwork.c_str(), 0, GDBM_WRITER | GDBM_NOLOCK, 0644, nullptr);
    gdbm_recovery rcvr{};
    if (!g || gdbm_recover(g, &rcvr, GDBM_RCVR_FORCE) != 0) return 1;
    gdbm_close(g);
    gdbm.push_back(since(t));
    if (rcvr.recovered_keys != records) {
      std::fprintf(stderr, "gdbm_recover: %zu keys\n", rcvr.recovered_keys);
      return 1;
    }
  }
  const double base = median(reorganize);
  std::printf("%llu records (16-byte keys, 100-byte values), median of %d rounds, seconds and ratio to reorganize\n",
              static_cast<unsigned long long>(records), rounds);
  std::printf("%-30s %8.3f s  %5.2fx\n", "FileDB recover", median(recover), median(recover) / base);
  std::printf("%-30s %8.3f s  %5.2fx\n", "FileDB recover, no header", median(searched), median(searched) / base);
  std::printf("%-30s %8.3f s  %5.2fx\n", "FileDB reorganize", base, 1.0);
  std::printf("%-30s %8.3f s  %5.2fx\n", "GDBM gdbm_recover (force)", median(gdbm), median(gdbm) / base);
  for (const std::string& f : {source, work, out, gsource, gwork}) std::remove(f.c_str());
  return 0;
}
