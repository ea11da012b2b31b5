// The portable backend's write path driven by arbitrary operation sequences: streams created, written at any
// offset, shrunk, renamed and destroyed in the root, storages created, filled, copied and destroyed, with commit
// and revert through the engine's log. At the end the container is committed, opened read-only as the facade
// opens it, and every root stream must read back as an in-memory model says; every other stream must read whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/ascii_text.h"
#include "platform/text.h"
#include "storage/portable_storage.h"

using namespace vanto::storage;

namespace {

// Turns the fuzzed bytes into choices. Past the end byte() gives 0, so an operation begun on the
// last bytes still gets defined values.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Gives a value below limit, or 0 for a limit of 0, and uses up two bytes in either case. The
  // raw value is at most 65535: 10000 with a limit of 9000 gives 1000.
  std::uint32_t number(std::uint32_t limit) {
    std::uint32_t v = byte() | (byte() << 8);
    return limit == 0 ? 0 : v % limit;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// "a" and "A" name the same element, because the model compares lowered names; that pair exercises
// look-ups and renames that differ only in case.
const char16_t* const kNames[] = {u"a", u"A", u"b", u"Cc", u"d\u00e9", u"\u4e2d", u"thirty-two units long name xxxxx"};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

using Streams = std::map<std::u16string, std::vector<unsigned char>>;  // by lowered name

// Traps when an element does not open or a stream gives a different number of bytes than its size.
// The reader fuzzer tolerates such failures, but here the library wrote the container itself.
void readWhole(IBaseStorage* storage, int depth) {
  if (depth > 8) return;
  std::unique_ptr<IBaseEnumStorages> e;
  if (storage->EnumElements(&e) != kOk || !e) __builtin_trap();
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t size = 0;
  std::vector<unsigned char> buffer(4096);
  while (e->Next(name, &isStream, &size) == kOk) {
    if (isStream) {
      std::unique_ptr<IBaseStream> s;
      if (storage->OpenStream(name, kModeRead, &s) != kOk) __builtin_trap();
      std::uint64_t streamSize = 0, got = 0, total = 0;
      s->GetSize(&streamSize);
      while (s->Read(buffer.data(), 4096, &got) == kOk && got > 0) total += got;
      if (total != streamSize) __builtin_trap();
    } else {
      std::unique_ptr<IBaseStorage> sub;
      if (storage->OpenStorage(name, kModeRead, &sub) != kOk) __builtin_trap();
      readWhole(sub.get(), depth + 1);
    }
  }
}

// A failed read ends the loop like the end of the stream does; the bytes then come back short and
// the comparison in run() traps.
std::vector<unsigned char> readStream(IBaseStorage* storage, const std::u16string& name) {
  std::unique_ptr<IBaseStream> s;
  std::vector<unsigned char> out;
  if (storage->OpenStream(name.c_str(), kModeRead, &s) != kOk) __builtin_trap();
  unsigned char buffer[4096];
  std::uint64_t got = 0;
  while (s->Read(buffer, sizeof buffer, &got) == kOk && got > 0) out.insert(out.end(), buffer, buffer + got);
  return out;
}

// The root's streams by lowered name, with their stored names.
void rootStreams(IBaseStorage* root, std::map<std::u16string, std::u16string>* names) {
  std::unique_ptr<IBaseEnumStorages> e;
  if (root->EnumElements(&e) != kOk) __builtin_trap();
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t size = 0;
  while (e->Next(name, &isStream, &size) == kOk)
    if (isStream) (*names)[vanto::platform::lowerAscii(name)] = name;
}

// Applies each operation to the container and, when it succeeds, to model, which holds the
// expected content of the root's streams. committed is the state that a revert must bring back; it
// starts empty, so a revert before the first commit expects no streams.
void run(Input& in, const std::u16string& path) {
  const PortableVariant variant = (in.byte() & 1) ? PortableVariant::Offsets64 : PortableVariant::Offsets32;
  // One of 1024, 2048, 4096 or 8192.
  const std::uint32_t r = 1024u << (in.byte() % 4);
  std::unique_ptr<IBaseStorage> root;
  if (createPortableStorage(path.c_str(), variant, r, true, &root) != kOk) __builtin_trap();
  Streams model, committed;
  std::vector<unsigned char> bytes;
  // At most 64 operations, which bounds the time one input can take.
  for (int step = 0; step < 64 && in.more(); ++step) {
    const std::u16string name = kNames[in.number(kNameCount)];
    const std::u16string key = vanto::platform::lowerAscii(name);
    const bool known = model.count(key) != 0;
    switch (in.byte() % 9) {
      case 0: {  // create (or empty) a root stream
        std::unique_ptr<IBaseStream> s;
        const Result res = root->CreateStream(name.c_str(), kModeCreateReadWrite, &s);
        // Creation may be refused, for instance where case 6 has put a storage under this name;
        // the model then stays as it was.
        if (res == kOk) model[key].clear();
        break;
      }
      case 1: {  // write at an offset inside or at the end
        if (!known) break;
        std::unique_ptr<IBaseStream> s;
        if (root->OpenStream(name.c_str(), kModeReadWrite, &s) != kOk) __builtin_trap();
        std::vector<unsigned char>& m = model[key];
        // The + 1 lets the offset equal the size, so that appending is possible but no gap can
        // arise: a stream of 100 bytes gets offsets 0 to 100.
        const std::uint32_t offset = in.number(static_cast<std::uint32_t>(m.size()) + 1);
        bytes.assign(in.number(9000) + 1, static_cast<unsigned char>(in.byte()));
        std::uint64_t put = 0;
        if (s->Seek(offset, kSeekSet) != kOk) __builtin_trap();
        if (s->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &put) != kOk || put != bytes.size())
          __builtin_trap();
        // Only a write that passes the end grows the stream: 50 bytes at offset 90 of 100 make it
        // 140 long, at offset 10 it stays 100.
        if (m.size() < offset + bytes.size()) m.resize(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), m.begin() + offset);
        break;
      }
      case 2: {  // shrink
        if (!known) break;
        std::unique_ptr<IBaseStream> s;
        if (root->OpenStream(name.c_str(), kModeReadWrite, &s) != kOk) __builtin_trap();
        auto* p = static_cast<IPortableStream*>(s.get());
        std::vector<unsigned char>& m = model[key];
        // From 0 to the present size inclusive, so this never grows the stream.
        const std::uint32_t size = in.number(static_cast<std::uint32_t>(m.size()) + 1);
        // Uses the 32-bit stream when there is one and the 64-bit stream otherwise, whichever
        // variant the container has.
        if (!(p->stream32() ? p->stream32()->setSize(size) : p->stream64()->setSize(size))) __builtin_trap();
        m.resize(size);
        break;
      }
      case 3: {  // rename in place
        const std::u16string to = kNames[in.number(kNameCount)];
        const std::u16string toKey = vanto::platform::lowerAscii(to);
        const Result res = root->MoveElementTo(name.c_str(), root.get(), to.c_str(), 0);
        // The name may belong to a storage, which moves too but is not in the model; hence the
        // test of known.
        if (res == kOk && known) {
          // The content is copied out before the erase, because a rename from "a" to "A" has the
          // same key on both sides and would otherwise lose it.
          std::vector<unsigned char> moved = model[key];
          model.erase(key);
          model[toKey] = moved;
        }
        break;
      }
      case 4:  // destroy
        // This may also destroy a storage; the erase then finds no key and does nothing.
        if (root->DestroyElement(name.c_str()) == kOk) model.erase(key);
        break;
      case 5: {  // a storage with a stream in it, copied or moved into another storage
        std::unique_ptr<IBaseStorage> sub;
        // Creation fails when an earlier step made the storage, so opening it is the second try.
        // The "D" prefix keeps these names apart from the model's keys.
        if (root->CreateStorage((u"D" + name).c_str(), kModeReadWrite, &sub) == kOk ||
            root->OpenStorage((u"D" + name).c_str(), kModeReadWrite, &sub) == kOk) {
          std::unique_ptr<IBaseStream> s;
          if (sub->CreateStream(name.c_str(), kModeCreateReadWrite, &s) == kOk) {
            bytes.assign(in.number(5000), static_cast<unsigned char>(in.byte()));
            std::uint64_t put = 0;
            s->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &put);
          }
          // The stream is closed before the element is copied or moved.
          s.reset();
          std::unique_ptr<IBaseStorage> other;
          if (root->CreateStorage(u"Other", kModeReadWrite, &other) == kOk ||
              root->OpenStorage(u"Other", kModeReadWrite, &other) == kOk)
            sub->MoveElementTo(name.c_str(), other.get(), kNames[in.number(kNameCount)], in.byte() & 1);
        }
        break;
      }
      case 6:  // a storage copied into the root or into itself
        // Only storages carry the "D" names, so whatever happens here leaves the model's streams
        // as they are.
        root->MoveElementTo((u"D" + name).c_str(), root.get(), kNames[in.number(kNameCount)], in.byte() & 1);
        break;
      case 7:
        if (root->Commit() != kOk) __builtin_trap();
        committed = model;
        break;
      case 8:
        if (root->Revert() != kOk) __builtin_trap();
        model = committed;
        break;
    }
  }
  // Committing, closing and opening again makes the checks below read what reached the file, not
  // what the engine still holds in memory.
  if (root->Commit() != kOk) __builtin_trap();
  root.reset();
  if (openPortableStorage(path.c_str(), &root) != kOk) __builtin_trap();
  std::map<std::u16string, std::u16string> names;
  rootStreams(root.get(), &names);
  for (const auto& [key, data] : model) {
    auto it = names.find(key);
    if (it == names.end() || readStream(root.get(), it->second) != data) __builtin_trap();
  }
  readWhole(root.get(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/vanto_portable_writer_fuzz_" + std::to_string(getpid()) + ".db";
  // A run that trapped leaves its file behind; creation must start without one.
  std::remove(path.c_str());
  Input in(data, size);
  run(in, vanto::platform::fromUtf8(path));
  std::remove(path.c_str());
  return 0;
}
