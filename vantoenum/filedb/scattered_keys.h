// The keys of a run of records read with one scattered read: each record is its key and then its value, each lies
// after the one before it, with few bytes between them (other records, a bucket: read along and dropped). The
// values (and any bytes before the first record) go straight into the caller's memory, one after another; the keys
// into this object, where the walks of the run's fetches compare them. The bytes here are the file's bytes at their
// places, whatever the walks then find: a record that starts at one of those places and is no longer than a key
// is read from here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace vanto::filedb {

class ScatteredKeys {
 public:
  struct Run {
    std::uint64_t leadAddress = 0;  // leadLength bytes read first; they end where the first record starts
    std::uint32_t leadLength = 0;
    const std::uint64_t* addresses = nullptr;  // where the records start, each after the end of the one before
    std::uint32_t count = 0;
    std::uint32_t keyLength = 0;
    std::uint32_t valueLength = 0;
    std::uint64_t wanted = 0;  // value bytes wanted, from the first record's value on: more than count - 1 values
    // The end of the bytes read: within the last record's value.
    std::uint64_t endOfBytes() const {
      return addresses[count - 1] + keyLength + (wanted - std::uint64_t(count - 1) * valueLength);
    }
  };

  // Reads the lead bytes, then of every record its key into this object and the wanted bytes of its value into
  // buffer (after the lead), with one scattered read. False when the file gave fewer bytes; then no key is held.
  bool read(const platform::File& file, const Run& run, std::uint8_t* buffer) {
    clear();
    const std::uint64_t stride = std::uint64_t(run.keyLength) + run.valueLength;
    std::uint64_t dropped = 0;
    for (std::uint32_t i = 1; i < run.count; ++i)
      dropped = std::max(dropped, run.addresses[i] - run.addresses[i - 1] - stride);
    keys_.resize(std::size_t(run.count) * run.keyLength);
    gap_.resize(static_cast<std::size_t>(dropped));
    pieces_.clear();
    std::size_t total = 0;
    auto add = [&](void* p, std::uint64_t n) {
      if (n == 0) return;
      pieces_.push_back({p, static_cast<std::size_t>(n)});
      total += static_cast<std::size_t>(n);
    };
    add(buffer, run.leadLength);
    std::uint8_t* out = buffer + run.leadLength;
    std::uint64_t left = run.wanted;
    for (std::uint32_t i = 0; i < run.count; ++i) {
      if (i > 0) add(gap_.data(), run.addresses[i] - run.addresses[i - 1] - stride);
      add(keys_.data() + std::size_t(i) * run.keyLength, run.keyLength);
      const std::uint64_t n = std::min<std::uint64_t>(left, run.valueLength);
      add(out, n);
      out += n;
      left -= n;
    }
    const std::uint64_t start = run.leadLength != 0 ? run.leadAddress : run.addresses[0];
    std::size_t got = 0;
    if (!file.readScattered(start, pieces_.data(), pieces_.size(), &got) || got != total) return false;
    addresses_.assign(run.addresses, run.addresses + run.count);
    keyLength_ = run.keyLength;
    return true;
  }

  // The bytes of the record read at address, of size bytes, when they are held here; else null.
  const std::uint8_t* find(std::uint64_t address, std::uint32_t size) const {
    if (addresses_.empty() || size > keyLength_) return nullptr;
    const auto at = std::lower_bound(addresses_.begin(), addresses_.end(), address);
    if (at == addresses_.end() || *at != address) return nullptr;
    return keys_.data() + std::size_t(at - addresses_.begin()) * keyLength_;
  }

  // Where the value of record i starts (i below count()).
  std::uint64_t valueAddress(std::uint32_t i) const { return addresses_[i] + keyLength_; }
  std::uint32_t count() const { return static_cast<std::uint32_t>(addresses_.size()); }
  void clear() { addresses_.clear(); }

 private:
  std::vector<std::uint8_t> keys_;
  std::vector<std::uint8_t> gap_;  // bytes between records; every gap is read into it
  std::vector<platform::File::ReadPiece> pieces_;
  std::vector<std::uint64_t> addresses_;
  std::uint32_t keyLength_ = 0;
};

}  // namespace vanto::filedb
