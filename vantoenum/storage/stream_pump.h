// Moving a stream's bytes, in order, to wherever they go: the new container's stream of a conversion, or the
// tool's output (`container cat`). One path for both, in pieces large enough that a file target is written in few
// large writes and a portable source is read in runs of many blocks. (IBaseStream::CopyTo keeps its own 64 KiB
// chunks, which its callers rely on.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "storage/base_storage.h"

namespace vanto::storage {

// The size of the pieces: large writes, while the buffer stays small beside the page cache it passes through.
constexpr std::uint32_t kPumpPiece = 1024 * 1024;

enum class PumpEnd { Done, ReadFailed, SinkFailed };

// Reads up to count bytes from the source's position on and hands them to sink in pieces of at most kPumpPiece
// bytes. Done when count bytes went or the source ended (a read of 0 bytes); ReadFailed when a read failed;
// SinkFailed when sink returned false.
PumpEnd pumpStream(IBaseStream* source, std::uint64_t count,
                   const std::function<bool(const unsigned char* bytes, std::size_t size)>& sink);

}  // namespace vanto::storage
