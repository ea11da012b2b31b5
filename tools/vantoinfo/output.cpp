/*
 * Writes UTF-16 text to the process's standard streams through system calls, without a buffer of
 * its own. Each write loops until all is out, since the system may accept only a part, and returns
 * silently on an error. Each stream has one static object, created at first use.
 */
#include "output.h"

#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace vanto::tools {
namespace {

#ifdef _WIN32
class HandleOutput : public Output {
 public:
  explicit HandleOutput(DWORD which) : which_(which) {}
  void write(std::u16string_view text) override {
    HANDLE h = GetStdHandle(which_);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    // Both tests count: the NUL device is a character device too, but GetConsoleMode fails on it,
    // so it takes the UTF-8 path below.
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
      // A console takes UTF-16 directly; line feeds need no translation there.
      const wchar_t* units = reinterpret_cast<const wchar_t*>(text.data());
      size_t left = text.size();
      while (left > 0) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(left > 16384 ? 16384 : left);
        if (!WriteConsoleW(h, units, chunk, &written, nullptr) || written == 0) return;
        units += written;
        left -= written;
      }
      return;
    }
    std::string bytes = platform::toUtf8(text);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(left > (1u << 20) ? (1u << 20) : left);
      // Success with zero bytes written also ends the loop, which would otherwise never finish.
      if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
    }
  }

 private:
  DWORD which_;
};
#else
class DescriptorOutput : public Output {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}
  void write(std::u16string_view text) override {
    std::string bytes = platform::toUtf8(text);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      // A signal that arrives before any byte is written is no error; the same bytes are tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};
#endif

}  // namespace

#ifdef _WIN32
Output& standardOutput() {
  static HandleOutput out(STD_OUTPUT_HANDLE);
  return out;
}
Output& standardError() {
  static HandleOutput err(STD_ERROR_HANDLE);
  return err;
}
#else
Output& standardOutput() {
  static DescriptorOutput out(1);
  return out;
}
Output& standardError() {
  static DescriptorOutput err(2);
  return err;
}
#endif

}  // namespace vanto::tools
