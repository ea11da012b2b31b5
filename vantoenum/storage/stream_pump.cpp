/*
 * Alternates source reads and sink calls over one reused buffer, whose bytes the next read
 * overwrites.
 */
#include "storage/stream_pump.h"

#include <vector>

namespace vanto::storage {

PumpEnd pumpStream(IBaseStream* source, std::uint64_t count,
                   const std::function<bool(const unsigned char* bytes, std::size_t size)>& sink) {
  // Comes before the null check, so an empty request needs no source.
  if (count == 0) return PumpEnd::Done;
  if (!source) return PumpEnd::ReadFailed;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(count < kPumpPiece ? count : kPumpPiece));
  while (count > 0) {
    // With full reads, 2.5 MiB goes as 1 MiB, 1 MiB and 512 KiB.
    const std::uint32_t want = count < buffer.size() ? static_cast<std::uint32_t>(count)
                                                     : static_cast<std::uint32_t>(buffer.size());
    std::uint64_t got = 0;
    if (failed(source->Read(buffer.data(), want, &got))) return PumpEnd::ReadFailed;
    if (got == 0) return PumpEnd::Done;
    // A larger got would send sink past the buffer's end and could wrap the unsigned count.
    if (got > want) got = want;  // a backend never reports more; do not trust it to
    if (!sink(buffer.data(), static_cast<std::size_t>(got))) return PumpEnd::SinkFailed;
    count -= got;
  }
  return PumpEnd::Done;
}

}  // namespace vanto::storage
