/*
 * Keeps one line of stderr up to date during long work. Progress::show returns to the line's start
 * and overwrites the text before, and finish blanks it. ElapsedTicker drives a Progress of its own
 * from a second thread, until its destructor raises done_ and joins, so the ticker must be
 * destroyed before other output.
 */
#include "progress.h"

#include <cstdio>

#include "console_output.h"

namespace vanto::tool {

void Progress::show(const std::u16string& text, bool force) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && visible_ && now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  std::u16string line = u"\r" + text;
  // Spaces cover the rest of a longer predecessor: after 30 characters, a text of 25 gets 5
  // spaces.
  if (text.size() < width_) line.append(width_ - text.size(), u' ');
  width_ = text.size();
  write(stderr, line);
  std::fflush(stderr);
  visible_ = true;
}

void Progress::finish() {
  if (!visible_) return;
  write(stderr, u"\r" + std::u16string(width_, u' ') + u"\r");
  std::fflush(stderr);
  visible_ = false;
}

ElapsedTicker::ElapsedTicker(bool shown, std::u16string label) {
  if (!shown) return;
  thread_ = std::thread([this, label = std::move(label)] {
    Progress progress(true);
    const auto start = std::chrono::steady_clock::now();
    while (!done_.load()) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
      std::string digits = std::to_string(seconds);
      progress.show(label + u" " + std::u16string(digits.begin(), digits.end()) + u" s", true);
      // Half a second is slept in steps of 100 ms, so the destructor's join waits only briefly.
      for (int i = 0; i < 5 && !done_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

ElapsedTicker::~ElapsedTicker() {
  done_.store(true);
  if (thread_.joinable()) thread_.join();
}

bool progressWanted(bool forced, std::uint64_t fileSize) {
  return forced || (fileSize >= kLargeFile && isTerminal(stderr));
}

}  // namespace vanto::tool
