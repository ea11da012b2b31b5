// The error codes of the database engine and their two wordings.
#pragma once

#include <cstdint>

namespace vanto::filedb {

// Every code that errorCode() can report. 0 means no error.
enum Error : std::uint32_t {
  NoError = 0,
  UnknownOpenMode = 1001,
  NoSuchFile = 1002,
  NotInitialized = 1003,
  AlreadyOpen = 1004,
  NotOpen = 1005,
  OpenFailed = 1006,
  CloseFailed = 1007,
  SyncFailed = 1008,
  ReadFailed = 1009,
  WriteFailed = 1010,
  FileReadOnly = 1011,
  AllocateFailed = 1012,
  FreeFailed = 1013,
  OutOfMemory = 1014,
  ReorganizeFailed = 1015,
  NoLogFile = 1016,
  UnknownOption = 1017,
  InvalidKey = 1018,
  NextNotInitialized = 1019,
  NoNextElement = 1020,
  KeyNotFound = 1021,
  CacheError = 1022,
  BucketError = 1023,
  StructuralError = 1024,
};

// The text of a code: the wording that speaks of a "file" when fileWording is set, else the one that speaks of
// a "DB file". Unknown codes give "Unknown error".
const char* errorTextOf(std::uint32_t code, bool fileWording);

}  // namespace vanto::filedb
