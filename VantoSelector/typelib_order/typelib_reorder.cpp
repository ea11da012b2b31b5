// typelib_reorder IN OUT NAME...: writes the type library IN to OUT with its type infos in the order NAME...
// (each unnamed enumeration directly after its alias). A build step: widl places a base interface ahead of the
// interfaces derived from it, and the library's order is fixed otherwise. Runs on the build machine.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "typelib_order/type_info_order.h"

namespace {

bool readFile(const char* path, std::vector<std::uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  out.close();
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: typelib_reorder IN OUT NAME...\n");
    return 2;
  }
  std::vector<std::uint8_t> image;
  if (!readFile(argv[1], image)) {
    std::fprintf(stderr, "typelib_reorder: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::string> order(argv + 3, argv + argc);
  try {
    std::vector<std::uint8_t> result = vanto::selector::typelib::reorderTypeInfos(image, order);
    // Written beside the target and renamed, so that a failed step leaves no half-written library behind.
    std::string temporary = std::string(argv[2]) + ".tmp";
    if (!writeFile(temporary, result) || std::rename(temporary.c_str(), argv[2]) != 0) {
      std::remove(temporary.c_str());
      std::fprintf(stderr, "typelib_reorder: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const vanto::selector::typelib::TypeLibraryFormatError& e) {
    std::fprintf(stderr, "typelib_reorder: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
