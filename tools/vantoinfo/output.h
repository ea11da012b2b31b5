// Text output of the tool: UTF-16 text in, UTF-8 out on pipes and files, and the console's own wide output on a
// Windows console, so that any path prints correctly whatever the console's code page.
#pragma once

#include <string>
#include <string_view>

namespace vanto::tools {

class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::u16string_view text) = 0;
};

// The process's standard output and standard error.
Output& standardOutput();
Output& standardError();

// Collects what is written, for tests.
class StringOutput : public Output {
 public:
  void write(std::u16string_view text) override { text_ += text; }
  const std::u16string& text() const { return text_; }

 private:
  std::u16string text_;
};

}  // namespace vanto::tools
