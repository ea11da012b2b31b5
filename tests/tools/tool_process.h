// Runs the vantoinfo program that the build put beside the test program, as a real process, and collects its
// exit status and its output (UTF-8; line ends as LF whatever the platform wrote).
#pragma once

#include <string>
#include <vector>

namespace vanto::testing {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Arguments are UTF-8. With outputTo (an existing file or device, UTF-8) standard output goes there instead of
// into ToolRun::out.
ToolRun runVantoInfo(const std::vector<std::string>& arguments, const std::string& outputTo = {});

}  // namespace vanto::testing
