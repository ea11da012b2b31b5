// A test seam beside fault_injection.h: records every change that a power loss could take back, so that a test
// can compute, for any moment of a run, what the disk would hold after the machine lost power then.
//
// While a trace is being recorded, the platform layer reports each write, growth, sync and close of a file that
// it opened for writing, each name it creates, renames or removes, and each folder sync, in the order they
// happen; the program adds marks of its own (for instance "commit 3 returned"). Memory views refuse to map
// meanwhile (faults::armed() is true), so that every write goes through File and is seen. The trace goes to a
// file of its own, written with the C library and so never part of what it records.
//
// Nothing is recorded unless a test starts a trace; the cost otherwise is one test of a flag at each operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vanto::platform::powerloss {

enum class Event : std::uint8_t {
  Open = 1,    // handle, path, existed (the name was there before), truncated (CreateAlways on an existing file)
  Write,       // handle, offset, bytes (extended with zero bytes: null buffer)
  Resize,      // handle, offset = the new length
  Sync,        // handle: its content (and length) is on disk
  Close,       // handle
  Create,      // path: a new empty file made under that name outside File (GetTempFileNameW)
  Rename,      // path -> target; durable: the call returned once the new name was on disk (write-through)
  Remove,      // path
  FolderSync,  // path = the folder: every name in it as it is now is on disk
  Mark,        // offset = the program's number
};

struct Record {
  Event event = Event::Mark;
  std::uint64_t handle = 0;
  std::uint64_t offset = 0;
  bool flag = false;  // Open: existed; Rename: durable
  bool truncated = false;
  std::u16string path;
  std::u16string target;
  std::string bytes;
};

// Starts recording into the file at tracePath (created or emptied); false when it cannot be written.
bool start(const std::u16string& tracePath);
// Ends the recording and closes the trace.
void stop();
bool recording();
// The program's own mark, in order with the changes (recorded only while recording).
void mark(std::uint64_t number);

// Reads a whole trace; false when the file cannot be read or is cut short.
bool read(const std::u16string& tracePath, std::vector<Record>* records);

// Called by the platform layer (each does nothing unless recording).
void opened(std::uint64_t handle, const std::u16string& path, bool existed, bool truncated);
void wrote(std::uint64_t handle, std::uint64_t offset, const void* bytes, std::size_t size);
void resized(std::uint64_t handle, std::uint64_t length);
void synced(std::uint64_t handle);
void closed(std::uint64_t handle);
void created(const std::u16string& path);
void renamed(const std::u16string& from, const std::u16string& to, bool durable);
void removed(const std::u16string& path);
void folderSynced(const std::u16string& folder);

}  // namespace vanto::platform::powerloss
