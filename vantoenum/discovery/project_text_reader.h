// The reader of text project files (".vanto"): the release stated by the file's version entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "discovery/detection_trace.h"
#include "discovery/records.h"
#include "platform/ascii_text.h"

namespace vanto::discovery {

// What a version entry states: the four numbers and whether it names the x64 platform.
struct TextVersionEntry {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t release = 0;
  std::int32_t revision = 0;
  bool isX64 = false;
};

// Finds the version entry in the bytes of a text project file, fed in pieces of any size. Memory use is fixed
// whatever the input holds: no line and no value is ever kept, only what the entry's numbers and platform word
// need, so a huge single line or binary content costs nothing but the time to look at it.
//
// Lines end with a line feed; a carriage return directly before a line feed belongs to the line end (the file is
// read in text mode). The entry is the first line containing the key "VANTO_Version"; its value lies between the
// first double quote after the key and the next one. Scanning stops at that line, well-formed or not.
class TextProjectScanner {
 public:
  TextProjectScanner();

  // Looks at the next bytes. Once decided() is true, further bytes are ignored.
  void feed(const char* data, std::size_t size);
  // True when the line with the key has been seen to its decision: a later line can change nothing.
  bool decided() const { return state_ == State::Found || state_ == State::Malformed; }
  // Ends the input. The entry when the first line with the key has a quoted value; empty when there is no such
  // line or its quotes are missing.
  std::optional<TextVersionEntry> finish();

  // For explanations. The line (from 1) that holds the key, 0 when none does; the first character of that line
  // other than blanks when the key is not it (a comment mark, say), else 0; how many full-stop separated parts
  // the value has; whether a zero byte came before the decision (UTF-16 text reads so).
  std::uint64_t keyLine() const { return keyLine_; }
  char keyLineLead() const { return keyLineLead_; }
  int valueParts() const { return valueLength_ == 0 ? 0 : part_ + 1; }
  bool sawZeroByte() const { return sawZeroByte_; }

 private:
  enum class State { SeekKey, SeekOpenQuote, InValue, Found, Malformed };

  void takeLineCharacter(char c);
  void endLine();
  void takeValueCharacter(char c);

  State state_ = State::SeekKey;
  bool pendingCarriageReturn_ = false;
  std::size_t keyMatched_ = 0;  // characters of the key matched so far on this line
  int part_ = 0;                // 0 to 3: major, minor, release, revision
  platform::LeadingIntegerReader parts_[4];
  std::uint64_t valueLength_ = 0;
  char previous_[2] = {0, 0};  // the two value characters before the current one, for "x64"
  bool sawX64_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t keyLine_ = 0;
  char lineLead_ = 0;  // first character of the current line other than blanks
  char keyLineLead_ = 0;
  bool sawZeroByte_ = false;
};

// The entry of a whole buffer: the scanner fed at once.
std::optional<TextVersionEntry> scanTextProject(const char* data, std::size_t size);

// Recognises any path whose last six characters are ".vanto" (ignoring case) and then decides it alone: with a
// version entry it sets all six fields (isUnicode true); without a usable one (no key line, quotes missing, file
// unreadable) it sets 4.0 and leaves the rest at their starting values. Returns false, changing nothing, for
// other paths.
bool readTextProjectVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace = nullptr);

}  // namespace vanto::discovery
