// The portable backend's read path on arbitrary files: open either variant, walk every directory, read every
// stream. The input goes through a file because the database engine opens containers by path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/text.h"
#include "storage/portable_storage.h"

using namespace vanto::storage;

namespace {

void walk(IBaseStorage* storage, int depth) {
  // Bounds the recursion, whatever nesting the input's directories claim.
  if (depth > 64) return;
  std::unique_ptr<IBaseEnumStorages> e;
  if (storage->EnumElements(&e) != kOk || !e) return;
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t size = 0;
  std::vector<unsigned char> buffer(4096);
  // The entry limit ends a directory that would otherwise enumerate forever.
  for (int n = 0; n < 10000 && e->Next(name, &isStream, &size) == kOk; ++n) {
    if (isStream) {
      std::unique_ptr<IBaseStream> s;
      if (storage->OpenStream(name, kModeRead, &s) != kOk) continue;
      std::uint64_t streamSize = 0, got = 0, total = 0;
      s->GetSize(&streamSize);
      while (s->Read(buffer.data(), 4096, &got) == kOk && got > 0) {
        total += got;
        // Reading fewer bytes than the reported size is accepted, as the stream may be damaged;
        // reading more is a fault of the reader.
        if (total > streamSize) __builtin_trap();
      }
    } else {
      std::unique_ptr<IBaseStorage> sub;
      if (storage->OpenStorage(name, kModeRead, &sub) == kOk) walk(sub.get(), depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The process id keeps parallel fuzzing processes off each other's file.
  static const std::string path = "/tmp/vanto_portable_fuzz_" + std::to_string(getpid()) + ".db";
  FILE* f = std::fopen(path.c_str(), "wb");
  // Without a scratch file there is nothing to test, so the input is passed over.
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::unique_ptr<IBaseStorage> root;
  std::u16string p = vanto::platform::fromUtf8(path);
  if (openPortableStorage(p.c_str(), &root) == kOk) walk(root.get(), 0);
  // The container is closed before its file is removed.
  root.reset();
  std::remove(path.c_str());
  return 0;
}
