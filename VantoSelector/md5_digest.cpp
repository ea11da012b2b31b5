/*
 * Runs one MD5 computation through the Windows CNG provider. The constructor opens the provider
 * and creates the hash, update feeds it bytes, and finish reads the digest and destroys the hash.
 * A null hash_ means the computation never started or is already finished, and update and finish
 * then return false.
 */
#include "md5_digest.h"

#include <bcrypt.h>

namespace vanto::selector {

Md5::Md5() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // A negative NTSTATUS is a failure; returning early leaves hash_ null, which ok() reports.
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0) return;
  // Stored before the hash is created, so the destructor closes the provider even if that next
  // step fails.
  algorithm_ = algorithm;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0) return;
  hash_ = hash;
}

Md5::~Md5() {
  if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  if (algorithm_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
}

bool Md5::update(const void* data, std::size_t size) {
  if (!hash_) return false;
  const auto* bytes = static_cast<const UCHAR*>(data);
  // BCryptHashData takes a 32-bit length: feed larger inputs in pieces.
  while (size > 0) {
    // Pieces are at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), const_cast<UCHAR*>(bytes), piece, 0) < 0)
      return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool Md5::finish(std::array<std::uint8_t, 16>& digest) {
  if (!hash_) return false;
  bool ok = BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest.data(), 16, 0) >= 0;
  // The hash goes even when finishing failed; clearing the handle keeps the destructor from
  // destroying it twice.
  BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  hash_ = nullptr;
  return ok;
}

std::wstring digestText(const std::array<std::uint8_t, 16>& digest) {
  static const wchar_t hex[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(32);
  for (std::uint8_t b : digest) {
    // High nibble first: 0x3A becomes "3a".
    text += hex[b >> 4];
    text += hex[b & 0xF];
  }
  return text;
}

}  // namespace vanto::selector
