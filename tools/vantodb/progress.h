// A progress line on stderr for long work on large files, shown only where someone watches it: when stderr is a
// terminal (or when --progress asks for it). Rewritten in place at most a few times a second, cleared at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace vanto::tool {

// Files from this size on count as large.
constexpr std::uint64_t kLargeFile = 8u << 20;

class Progress {
 public:
  // shown: whether to show anything at all (see progressWanted).
  explicit Progress(bool shown) : shown_(shown) {}
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Shows text unless a line was shown less than a fifth of a second ago (force: show it anyway).
  void show(const std::u16string& text, bool force = false);
  // Clears the line.
  void finish();

 private:
  bool shown_;
  bool visible_ = false;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// Shows the seconds elapsed while one long call runs on the calling thread (reorganize has no steps to count).
class ElapsedTicker {
 public:
  ElapsedTicker(bool shown, std::u16string label);
  ~ElapsedTicker();
  ElapsedTicker(const ElapsedTicker&) = delete;
  ElapsedTicker& operator=(const ElapsedTicker&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// True when progress is to be shown for a file of this size: --progress, or a large file and stderr a terminal.
bool progressWanted(bool forced, std::uint64_t fileSize);

}  // namespace vanto::tool
