// A view of a file's bytes in memory, for engines that read and write a file in small pieces. The view follows
// the writes made through any descriptor of the same file, and its own writes reach the file like those of a
// descriptor (flush() before forcing the file to disk).
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace vanto::platform {

class MappedView {
 public:
  MappedView() = default;
  ~MappedView();
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  // Maps the open file, which is fileLength bytes long, for reading (and writing when writable: the file must be
  // open for writing). The view may reach beyond the file's end; bytes there may be used only once the file has
  // grown over them. Mapping through the open file, not its path, keeps the view within the file's sharing mode.
  bool map(const File& file, std::uint64_t fileLength, bool writable);
  void unmap();
  // Writes the view's changes to the file, ahead of forcing the file to disk.
  bool flush() const;

  // True where a view reserves room beyond the end of the file, so that mapping a growing file anew is rare;
  // false where a view covers only the file as it is.
  static bool reachesBeyondEnd();

  std::uint8_t* data() const { return data_; }
  // How many bytes from the start of the file the view covers.
  std::uint64_t reach() const { return reach_; }
  bool writable() const { return writable_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t reach_ = 0;
  bool writable_ = false;
};

}  // namespace vanto::platform
