// An owned registry key handle, closed when the object goes.
#pragma once

#include <windows.h>

namespace vanto::platform::win32 {

// A null key_ means that no key is held. Ownership can be moved but not copied, because two owners
// would close the same key twice.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  RegistryKey(RegistryKey&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
  RegistryKey& operator=(RegistryKey&& o) noexcept {
    if (this != &o) {
      close();
      key_ = o.key_;
      o.key_ = nullptr;
    }
    return *this;
  }

  // RegOpenKeyExW; returns its status.
  LONG open(HKEY parent, const wchar_t* subkey, REGSAM access) {
    // Closing first keeps the old key from leaking when key_ is overwritten. The parent must
    // therefore not be the key this object holds: it would be closed before its use.
    close();
    return RegOpenKeyExW(parent, subkey, 0, access, &key_);
  }
  // RegCreateKeyExW; returns its status.
  LONG create(HKEY parent, const wchar_t* subkey, REGSAM access) {
    close();
    return RegCreateKeyExW(parent, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key_, nullptr);
  }
  void close() {
    if (key_) {
      RegCloseKey(key_);
      key_ = nullptr;
    }
  }
  // The object stays the owner; the caller must not close this key.
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace vanto::platform::win32
