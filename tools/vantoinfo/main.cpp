// vantoinfo: which releases of the Vanto modelling environment are installed, which release a project needs, and
// which installation to start for it.
#include <string>
#include <vector>

#include "commands.h"
#include "platform/text.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(vanto::platform::fromWide(argv[i]));
  return vanto::tools::runVantoInfo(arguments, vanto::tools::standardOutput(), vanto::tools::standardError());
}
#else
int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(vanto::platform::fromUtf8(argv[i]));
  return vanto::tools::runVantoInfo(arguments, vanto::tools::standardOutput(), vanto::tools::standardError());
}
#endif
