// An owned kernel handle (process, thread, token, file), closed when the object goes.
#pragma once

#include <windows.h>

namespace vanto::platform::win32 {

// Null stands for no handle, and INVALID_HANDLE_VALUE is turned into null on the way in, so one
// test covers both failure values of Win32.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  // The old handle is closed before the new one is stored, so h must not be the handle already
  // held.
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = (h == INVALID_HANDLE_VALUE) ? nullptr : h;
  }
  HANDLE get() const { return h_; }
  // For calls that return a handle through a pointer; what they write there is owned from then on.
  HANDLE* put() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vanto::platform::win32
