#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/mapped_view.h"
#include "platform/text.h"

namespace vanto::platform {

MappedView::~MappedView() { unmap(); }

bool MappedView::reachesBeyondEnd() { return true; }

bool MappedView::map(const File& file, std::uint64_t fileLength, bool writable) {
  unmap();
  if (fileLength == 0 || faults::armed() || !file.isOpen()) return false;
  // Reserve room beyond the end (a power of two, at least 16 MiB) so that a growing file is seldom mapped again;
  // the pages beyond the end are never touched before the file reaches them.
  std::uint64_t reach = std::uint64_t(16) << 20;
  while (reach < fileLength) reach <<= 1;
  if (reach > std::uint64_t(SIZE_MAX / 2)) return false;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(reach), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                   file.fd_, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(p);
  reach_ = reach;
  writable_ = writable;
  return true;
}

void MappedView::unmap() {
  if (data_) ::munmap(data_, static_cast<std::size_t>(reach_));
  data_ = nullptr;
  reach_ = 0;
  writable_ = false;
}

bool MappedView::flush() const {
  if (data_ && writable_ && faults::shouldFail(faults::Point::Sync)) return false;
  return !data_ || !writable_ || ::msync(data_, static_cast<std::size_t>(reach_), MS_SYNC) == 0;
}

}  // namespace vanto::platform
