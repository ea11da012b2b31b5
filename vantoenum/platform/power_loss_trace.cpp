/*
 * Turns reported events into binary records appended to one trace file, and parses such a file
 * back into Record values. The reporting functions and mark all go through put, which returns at
 * once while gTrace is null, so start and stop switch recording by setting that pointer. read
 * opens a stream of its own and leaves gTrace alone. Output is buffered by the C library, so a
 * trace should be read after stop has closed it.
 */
#include "platform/power_loss_trace.h"

#include <cstdio>

#include "platform/text.h"

namespace vanto::platform::powerloss {
namespace {

// One recording at a time, on the one thread that drives the engine (as with the fault seam).
std::FILE* gTrace = nullptr;

// Record layout: event (1), flags (1: bit 0 flag, bit 1 truncated), handle (8), offset (8), then three lengths
// (4 each: path, target, bytes, the paths in UTF-8) and their bytes. Little-endian.
constexpr std::size_t kFixed = 2 + 8 + 8 + 4 * 3;

// Goes byte by byte, so the layout does not depend on the host's byte order: 0x1234 in 4 bytes
// becomes 34 12 00 00.
void putLe(unsigned char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Starts at the highest byte and shifts upwards: 34 12 00 00 gives 0, 0, 0x12 and finally 0x1234.
std::uint64_t getLe(const unsigned char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

std::FILE* openTrace(const std::u16string& path, bool write) {
#ifdef _WIN32
  return ::_wfopen(asWide(path), write ? L"wb" : L"rb");
#else
  return std::fopen(toUtf8(path).c_str(), write ? "wb" : "rb");
#endif
}

void put(Event event, std::uint64_t handle, std::uint64_t offset, bool flag, bool truncated,
         const std::u16string& path, const std::u16string& target, const void* bytes, std::size_t size) {
  if (!gTrace) return;
  const std::string p = toUtf8(path), t = toUtf8(target);
  unsigned char head[kFixed];
  head[0] = static_cast<unsigned char>(event);
  // An open of an existing file that is truncated stores 3; read takes the two bits apart again.
  head[1] = static_cast<unsigned char>((flag ? 1 : 0) | (truncated ? 2 : 0));
  putLe(head + 2, handle, 8);
  putLe(head + 10, offset, 8);
  putLe(head + 18, p.size(), 4);
  putLe(head + 22, t.size(), 4);
  putLe(head + 26, size, 4);
  std::fwrite(head, 1, sizeof head, gTrace);
  std::fwrite(p.data(), 1, p.size(), gTrace);
  std::fwrite(t.data(), 1, t.size(), gTrace);
  if (size == 0) return;
  // A null buffer means size zero bytes, and the trace holds them in full: 10000 of them go out as
  // 4096, 4096 and 1808.
  if (bytes) {
    std::fwrite(bytes, 1, size, gTrace);
    return;
  }
  static const char kZeros[4096] = {};
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = left < sizeof kZeros ? left : sizeof kZeros;
    std::fwrite(kZeros, 1, n, gTrace);
    left -= n;
  }
}

}  // namespace

bool start(const std::u16string& tracePath) {
  // Closes a recording still running, so that its stream is not lost and its contents are flushed.
  stop();
  gTrace = openTrace(tracePath, true);
  return gTrace != nullptr;
}

void stop() {
  if (gTrace) std::fclose(gTrace);
  gTrace = nullptr;
}

bool recording() { return gTrace != nullptr; }

void mark(std::uint64_t number) { put(Event::Mark, 0, number, false, false, {}, {}, nullptr, 0); }

bool read(const std::u16string& tracePath, std::vector<Record>* records) {
  records->clear();
  std::FILE* in = openTrace(tracePath, false);
  if (!in) return false;
  bool whole = true;
  unsigned char head[kFixed];
  for (;;) {
    const std::size_t got = std::fread(head, 1, sizeof head, in);
    // No bytes at all is the normal end, between two records; 1 to 29 bytes are a header cut short
    // and are rejected below.
    if (got == 0) break;
    Record r;
    const std::size_t lengths[3] = {static_cast<std::size_t>(getLe(head + 18, 4)),
                                    static_cast<std::size_t>(getLe(head + 22, 4)),
                                    static_cast<std::size_t>(getLe(head + 26, 4))};
    std::string parts[3];
    // The parts are read only after a complete header, because lengths taken from a partial one
    // mean nothing.
    for (int i = 0; i < 3 && got == sizeof head; ++i) {
      parts[i].resize(lengths[i]);
      if (lengths[i] != 0 && std::fread(&parts[i][0], 1, lengths[i], in) != lengths[i]) whole = false;
    }
    // Mark is the upper bound of the valid events, so it has to stay the last enumerator. Records
    // parsed before the damage remain in *records although the result is false.
    if (got != sizeof head || !whole || head[0] < 1 || head[0] > static_cast<unsigned char>(Event::Mark)) {
      whole = false;
      break;
    }
    r.event = static_cast<Event>(head[0]);
    r.flag = (head[1] & 1) != 0;
    r.truncated = (head[1] & 2) != 0;
    r.handle = getLe(head + 2, 8);
    r.offset = getLe(head + 10, 8);
    r.path = fromUtf8(parts[0]);
    r.target = fromUtf8(parts[1]);
    r.bytes = std::move(parts[2]);
    records->push_back(std::move(r));
  }
  std::fclose(in);
  return whole;
}

void opened(std::uint64_t handle, const std::u16string& path, bool existed, bool truncated) {
  put(Event::Open, handle, 0, existed, truncated, path, {}, nullptr, 0);
}
void wrote(std::uint64_t handle, std::uint64_t offset, const void* bytes, std::size_t size) {
  put(Event::Write, handle, offset, false, false, {}, {}, bytes, size);
}
void resized(std::uint64_t handle, std::uint64_t length) {
  put(Event::Resize, handle, length, false, false, {}, {}, nullptr, 0);
}
void synced(std::uint64_t handle) { put(Event::Sync, handle, 0, false, false, {}, {}, nullptr, 0); }
void closed(std::uint64_t handle) { put(Event::Close, handle, 0, false, false, {}, {}, nullptr, 0); }
void created(const std::u16string& path) { put(Event::Create, 0, 0, false, false, path, {}, nullptr, 0); }
void renamed(const std::u16string& from, const std::u16string& to, bool durable) {
  put(Event::Rename, 0, 0, durable, false, from, to, nullptr, 0);
}
void removed(const std::u16string& path) { put(Event::Remove, 0, 0, false, false, path, {}, nullptr, 0); }
void folderSynced(const std::u16string& folder) {
  put(Event::FolderSync, 0, 0, false, false, folder, {}, nullptr, 0);
}

}  // namespace vanto::platform::powerloss
