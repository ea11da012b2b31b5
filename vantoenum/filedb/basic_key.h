// The key objects that every record operation of the database engine takes.
//
// A BasicKey carries key bytes (not owned) and their hash; KeyData adds the value bytes in memory, KeyAddress
// the place of the value in the file. After the engine filled a key, its key bytes (and a KeyData's value bytes)
// point into the key's own buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "filedb/hash_functions.h"

namespace vanto::filedb {

template <class T>
class FileDB;

enum KeyKind : std::uint32_t {
  KindBasicKey = 100,
  KindKeyData = 101,
  KindKeyAddress = 102,
};

// The hash word that no 31-bit hash can equal: "not computed yet".
constexpr std::uint32_t kNoHash = 0xFFFFFFFFu;

template <class T>
class BasicKey {
 public:
  BasicKey() : BasicKey(KindBasicKey) {}
  // Points at length key bytes of the caller and computes their hash.
  BasicKey(const void* bytes, std::uint32_t length) : BasicKey(KindBasicKey) { setKey(bytes, length); }
  virtual ~BasicKey() = default;
  BasicKey(const BasicKey&) = delete;
  BasicKey& operator=(const BasicKey&) = delete;

  // Points at the caller's key bytes (not copied) and computes their hash under the key's hash mode.
  void setKey(const void* bytes, std::uint32_t length) {
    keyBytes = static_cast<const std::uint8_t*>(bytes);
    keyLength = length;
    computeHash();
  }

  void computeHash() { hash = hashKey(hashMode, keyBytes, keyLength); }

  void setHashMode(std::uint8_t mode) {
    hashMode = mode;
    if (keyLength != 0) computeHash();
  }

  // Shares the other key's bytes; keeps its hash when it was computed under the same mode.
  void assign(const BasicKey& other) {
    keyLength = other.keyLength;
    keyBytes = other.keyBytes;
    if (other.hashMode == hashMode)
      hash = other.hash;
    else
      computeHash();
  }

  // Replaces the own buffer by one of size bytes. Key or value bytes that pointed into the old buffer dangle
  // afterwards; the engine resets them when it fills the key.
  void reserve(std::uint32_t size) {
    buffer.reset(new std::uint8_t[size == 0 ? 1 : size]);
    bufferCapacity = size;
  }

  std::uint8_t hashMode = 0;
  const std::uint32_t kind;
  std::uint32_t keyLength = 0;
  const std::uint8_t* keyBytes = nullptr;
  std::uint32_t hash = kNoHash;
  std::uint32_t valueLength = 0;
  std::uint32_t bufferCapacity = 0;
  std::unique_ptr<std::uint8_t[]> buffer;

 protected:
  explicit BasicKey(std::uint32_t keyKind) : kind(keyKind) {}
};

// A key with its value in memory: the caller's bytes for a store, the own buffer (after the key) after a fetch.
template <class T>
class KeyData : public BasicKey<T> {
 public:
  KeyData() : BasicKey<T>(KindKeyData) {}
  KeyData(const void* key, std::uint32_t keyLength, const void* value = nullptr, std::uint32_t valueLength = 0)
      : BasicKey<T>(KindKeyData) {
    this->setKey(key, keyLength);
    setValue(value, valueLength);
  }

  void setValue(const void* value, std::uint32_t length) {
    valueBytes = static_cast<const std::uint8_t*>(value);
    this->valueLength = length;
  }

  const std::uint8_t* valueBytes = nullptr;
};

// A key whose value stays in the file. After fetch or store, the value bytes lie at valueAddress of owner's file;
// the address holds while owner->generation() equals ownerGeneration. Read and write them with the owner's
// readAt and writeAt.
template <class T>
class KeyAddress : public BasicKey<T> {
 public:
  KeyAddress() : BasicKey<T>(KindKeyAddress) {}
  // valueLength is the room a store reserves for the value.
  KeyAddress(const void* key, std::uint32_t keyLength, std::uint32_t valueLength = 0) : BasicKey<T>(KindKeyAddress) {
    this->setKey(key, keyLength);
    this->valueLength = valueLength;
  }

  FileDB<T>* owner = nullptr;
  T valueAddress = 0;
  std::uint32_t ownerGeneration = 0;
};

}  // namespace vanto::filedb
