// MD5 digests (RFC 1321), computed by the system's hash provider.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vanto::selector {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // False when the provider could not start a computation.
  bool ok() const { return hash_ != nullptr; }
  bool update(const void* data, std::size_t size);
  // The 16-byte digest; the object is spent afterwards.
  bool finish(std::array<std::uint8_t, 16>& digest);

 private:
  void* algorithm_ = nullptr;
  void* hash_ = nullptr;
};

// 32 lower-case hexadecimal characters, two per byte in byte order.
std::wstring digestText(const std::array<std::uint8_t, 16>& digest);

}  // namespace vanto::selector
