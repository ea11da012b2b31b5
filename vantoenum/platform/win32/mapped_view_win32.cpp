#include <windows.h>

#include "platform/fault_injection.h"
#include "platform/mapped_view.h"
#include "platform/text.h"

namespace vanto::platform {

MappedView::~MappedView() { unmap(); }

bool MappedView::reachesBeyondEnd() { return false; }

bool MappedView::map(const File& file, std::uint64_t fileLength, bool writable) {
  unmap();
  // A section cannot reach beyond the end of a file that it may not extend: the view covers the file as it is.
  if (fileLength == 0 || fileLength > std::uint64_t(SIZE_MAX / 2) || faults::armed() || !file.isOpen()) return false;
  HANDLE section = CreateFileMappingW(static_cast<HANDLE>(file.handle_), nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                      static_cast<DWORD>(fileLength >> 32), static_cast<DWORD>(fileLength), nullptr);
  if (!section) return false;
  void* p = MapViewOfFile(section, writable ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ, 0, 0,
                          static_cast<SIZE_T>(fileLength));
  CloseHandle(section);  // the view keeps the section alive
  if (!p) return false;
  data_ = static_cast<std::uint8_t*>(p);
  reach_ = fileLength;
  writable_ = writable;
  return true;
}

void MappedView::unmap() {
  if (data_) UnmapViewOfFile(data_);
  data_ = nullptr;
  reach_ = 0;
  writable_ = false;
}

bool MappedView::flush() const {
  if (data_ && writable_ && faults::shouldFail(faults::Point::Sync)) return false;
  return !data_ || !writable_ || FlushViewOfFile(data_, static_cast<SIZE_T>(reach_)) != 0;
}

}  // namespace vanto::platform
