// What project version detection found out on the way: for people who ask why a file reads as it does.
#pragma once

#include <string>
#include <vector>

namespace vanto::discovery {

struct DetectionTrace {
  std::u16string reader;                 // the reader that recognised the file
  std::u16string source;                 // the line, stream or name that gave the release
  std::vector<std::u16string> defaults;  // fields that kept their starting values, or fell back, and why

  void fellBack(std::u16string why) { defaults.push_back(std::move(why)); }
};

}  // namespace vanto::discovery
