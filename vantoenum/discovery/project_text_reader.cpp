#include "discovery/project_text_reader.h"

#include <limits>
#include <string>
#include <string_view>

#include "discovery/project_file_names.h"
#include "platform/file.h"

namespace vanto::discovery {
namespace {

constexpr char kKey[] = "VANTO_Version";
constexpr std::size_t kKeyLength = sizeof kKey - 1;
constexpr char16_t kTextProjectSuffix[] = u".vanto";

// The longest proper prefix of the key that is also a suffix of its first n characters: where matching resumes
// after a mismatch. The key's only such overlap is its second "V".
std::size_t keyFallback(std::size_t n) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < n; ++k) {
    bool overlap = true;
    for (std::size_t i = 0; i < k && overlap; ++i) overlap = kKey[i] == kKey[n - k + i];
    if (overlap) best = k;
  }
  return best;
}

constexpr std::size_t kReadChunk = 16 * 1024;

std::u16string number(std::uint64_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

void explainText(const TextProjectScanner& scanner, const std::optional<TextVersionEntry>& entry,
                 DetectionTrace& trace) {
  trace.reader = u"text project file (the name ends in .vanto)";
  if (scanner.keyLine() == 0) {
    trace.source = u"no line: none holds the key VANTO_Version";
    if (scanner.sawZeroByte())
      trace.fellBack(u"the file holds zero bytes, as UTF-16 text does; the reader reads single-byte text, so it "
                     u"does not see the key");
    trace.fellBack(u"release 4.0, flavour ASCII, platform x86, no release or revision: the file states no version");
    return;
  }
  trace.source = u"line " + number(scanner.keyLine());
  if (scanner.keyLineLead() != 0 && std::string_view(";#/'*!-").find(scanner.keyLineLead()) != std::string_view::npos)
    trace.fellBack(u"line " + number(scanner.keyLine()) + u" begins with '" +
                   std::u16string(1, static_cast<char16_t>(static_cast<unsigned char>(scanner.keyLineLead()))) +
                   u"' (commented out?); the key counts anywhere in a line all the same");
  if (!entry) {
    trace.fellBack(u"release 4.0, flavour ASCII, platform x86, no release or revision: the line's value has no "
                   u"pair of double quotes");
    return;
  }
  if (scanner.valueParts() < 4)
    trace.fellBack(u"the value has " + number(scanner.valueParts()) +
                   u" of four parts; the missing ones read as 0");
  if (!entry->isX64) trace.fellBack(u"platform x86: the value does not hold \"x64\"");
}

}  // namespace

TextProjectScanner::TextProjectScanner() = default;

void TextProjectScanner::feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size && !decided(); ++i) {
    char c = data[i];
    if (pendingCarriageReturn_) {
      pendingCarriageReturn_ = false;
      if (c == '\n') {
        endLine();
        continue;
      }
      takeLineCharacter('\r');
      if (decided()) break;
    }
    if (c == '\r')
      pendingCarriageReturn_ = true;
    else if (c == '\n')
      endLine();
    else
      takeLineCharacter(c);
  }
}

std::optional<TextVersionEntry> TextProjectScanner::finish() {
  if (!decided()) {
    // A carriage return at the very end of the file has no line feed to join and stays in the last line, which
    // counts although no line feed ends it.
    if (pendingCarriageReturn_) takeLineCharacter('\r');
    pendingCarriageReturn_ = false;
    if (!decided()) endLine();
  }
  if (state_ != State::Found) return std::nullopt;
  TextVersionEntry entry;
  entry.major = parts_[0].value();
  entry.minor = parts_[1].value();
  entry.release = parts_[2].value();
  entry.revision = parts_[3].value();
  // "x64" can only occur in a value of three characters or more, so no separate length test is needed; "x86"
  // and every other text leave the platform at x86.
  entry.isX64 = sawX64_;
  return entry;
}

void TextProjectScanner::takeLineCharacter(char c) {
  switch (state_) {
    case State::SeekKey:
      if (c == 0) sawZeroByte_ = true;
      if (lineLead_ == 0 && c != ' ' && c != '\t') lineLead_ = c;
      while (keyMatched_ > 0 && kKey[keyMatched_] != c) keyMatched_ = keyFallback(keyMatched_);
      if (kKey[keyMatched_] == c) ++keyMatched_;
      if (keyMatched_ == kKeyLength) {
        state_ = State::SeekOpenQuote;
        keyLine_ = line_;
        keyLineLead_ = lineLead_ == kKey[0] ? 0 : lineLead_;
      }
      return;
    case State::SeekOpenQuote:
      if (c == '"') state_ = State::InValue;
      return;
    case State::InValue:
      if (c == '"')
        state_ = State::Found;
      else
        takeValueCharacter(c);
      return;
    case State::Found:
    case State::Malformed:
      return;
  }
}

void TextProjectScanner::endLine() {
  if (state_ == State::SeekKey) {
    keyMatched_ = 0;
    lineLead_ = 0;
    ++line_;
  } else if (state_ == State::SeekOpenQuote || state_ == State::InValue) {
    // The key line ended before its value was closed: the entry is malformed and no later line is looked at.
    state_ = State::Malformed;
  }
}

void TextProjectScanner::takeValueCharacter(char c) {
  if (valueLength_ < std::numeric_limits<std::uint64_t>::max()) ++valueLength_;
  if (previous_[0] == 'x' && previous_[1] == '6' && c == '4') sawX64_ = true;
  previous_[0] = previous_[1];
  previous_[1] = c;
  // Release and revision are split at the first three full stops; the revision runs to the end of the value.
  if (c == '.' && part_ < 3) {
    ++part_;
    return;
  }
  parts_[part_].take(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

std::optional<TextVersionEntry> scanTextProject(const char* data, std::size_t size) {
  TextProjectScanner scanner;
  scanner.feed(data, size);
  return scanner.finish();
}

bool readTextProjectVersion(const std::u16string& path, ProjectVersion& version, DetectionTrace* trace) {
  if (!endsWithIgnoringAsciiCase(path, kTextProjectSuffix)) return false;
  TextProjectScanner scanner;
  platform::File file;
  if (file.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting)) {
    char chunk[kReadChunk];
    std::uint64_t offset = 0;
    std::size_t got = 0;
    // A read error ends the text where it happened, as it ends a text stream.
    while (!scanner.decided() && file.readAt(offset, chunk, sizeof chunk, &got) && got > 0) {
      scanner.feed(chunk, got);
      offset += got;
    }
  }
  std::optional<TextVersionEntry> entry = scanner.finish();
  if (entry) {
    version.major = entry->major;
    version.minor = entry->minor;
    version.release = entry->release;
    version.revision = entry->revision;
    version.isUnicode = true;
    version.isX64 = entry->isX64;
  } else {
    version.major = 4;
    version.minor = 0;
  }
  if (trace) explainText(scanner, entry, *trace);
  return true;
}

}  // namespace vanto::discovery
