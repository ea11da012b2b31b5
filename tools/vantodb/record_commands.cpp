// dump, get, put, delete and load: the records of a file, through the engine's own interface.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "byte_text.h"
#include "command_line.h"
#include "console_output.h"
#include "tool_messages.h"
#include "open_database.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "progress.h"

namespace vanto::tool {
namespace {

using filedb::FileDB;
using filedb::KeyData;

// Output of many lines at once: UTF-8 text gathered and handed on in large pieces.
class TextOut {
 public:
  // Whatever is still buffered goes out when the object dies, so an early return loses no text.
  ~TextOut() { flush(); }
  void add(const std::string& text) {
    buffer_ += text;
    // Pieces are converted from UTF-8 at each flush, which happens only between calls of add. Each
    // added text must therefore end on a whole character, or the conversion would see half of one.
    if (buffer_.size() >= (1u << 16)) flush();
  }
  void flush() {
    if (buffer_.empty()) return;
    write(stdout, platform::fromUtf8(buffer_));
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

// The length is given explicitly because keys and values may hold zero bytes.
std::string bytesOf(const std::uint8_t* p, std::uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string jsonText(const std::string& utf8) { return platform::toUtf8(jsonString(platform::fromUtf8(utf8))); }

// Walks the records in the engine's order and writes each as a line or a JSON object. The status
// is known only at the end, so records printed before an error stay printed.
template <class T>
int dump(const std::u16string& file, const CommandLine& line) {
  FileDB<T> db(kDefaultBlockSize);
  if (!openDatabase(db, file, filedb::ReadOnly)) return kExitFailure;
  const bool hex = line.has(u"--hex"), json = line.has(u"--json");
  // load splits its input at line ends and at the first tab, so the rendered key must contain
  // neither, and the rendered value no line end.
  auto render = [&](const std::string& bytes) { return hex ? hexText(bytes) : escapedText(bytes); };
  Progress progress(progressWanted(line.has(u"--progress"), db.fileSize()));
  TextOut out;
  if (json) out.add("[");
  std::uint64_t count = 0;
  KeyData<T> k;
  // k carries the position of the walk from one step to the next, so the body only reads from it.
  for (bool more = db.firstKey(k); more; more = db.nextKey(k)) {
    const std::string key = render(bytesOf(k.keyBytes, k.keyLength));
    const std::string value = render(bytesOf(k.valueBytes, k.valueLength));
    // The separator goes before a record rather than after it, so no comma trails the last one.
    // Two records give a bracket, a line each with a comma between, and a closing bracket on its
    // own line; none gives an empty pair of brackets.
    if (json)
      out.add(std::string(count == 0 ? "\n" : ",\n") + "{\"key\": " + jsonText(key) + ", \"value\": " + jsonText(value) + "}");
    else
      out.add(key + "\t" + value + "\n");
    if (++count % 1024 == 0) progress.show(u"dumping " + file + u": " + decimalText(count) + u" records");
  }
  if (json) out.add(count == 0 ? "]\n" : "\n]\n");
  // The buffered records are written before the progress line is cleared and before a possible
  // complaint, so that the complaint comes last.
  out.flush();
  progress.finish();
  // The loop ends in the same way at the last record and at an error. Only the engine's error code
  // tells them apart, and NoNextElement is the normal end.
  if (db.errorCode() != filedb::NoNextElement) {
    complainEngine(db, file, u"walk");
    return kExitFailure;
  }
  db.close(false);
  return kExitOk;
}

template <class T>
int get(const std::u16string& file, const std::string& key, const CommandLine& line) {
  FileDB<T> db(kDefaultBlockSize);
  if (!openDatabase(db, file, filedb::ReadOnly)) return kExitFailure;
  KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()));
  if (!db.fetch(k)) {
    // An absent key is an answer rather than an engine error, so it gets its own status that
    // scripts can test.
    if (db.errorCode() == filedb::KeyNotFound) {
      complain(file + u": no record with the key " + line.positional[1]);
      return kExitNoKey;
    }
    complainEngine(db, file, u"fetch");
    return kExitFailure;
  }
  // The value is copied out while the database is still open.
  const std::string value = bytesOf(k.valueBytes, k.valueLength);
  // The digits get a line end, but the raw bytes do not, so redirected output is exactly the
  // stored value.
  if (line.has(u"--hex")) {
    outLine(platform::fromUtf8(hexText(value)));
  } else {
    // The bytes as they are; a failed write is reported when the command ends.
    writeBytes(value.data(), value.size());
  }
  db.close(false);
  return kExitOk;
}

// Reads all of standard input as bytes.
std::string standardInput() {
#ifdef _WIN32
  // In text mode, Windows would turn CR LF into LF and take a Ctrl-Z byte as the end of input,
  // which would alter binary values.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::string all;
  char chunk[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) all.append(chunk, got);
  return all;
}

// The file of put and load: opened when it exists; with --create made when it does not (variant --64 or the
// 32-bit one, block size --block-size).
struct Target {
  bool exists = false;
  // Stays 0 only until withTarget has decided; the body sees 32 or 64.
  std::uint32_t bits = 0;
  std::uint32_t blockSize = kDefaultBlockSize;
};

// Runs body(offset, target) on the file of put and load, of the variant it has or, with --create, will have.
// Gives kExitUsage for a wrong --block-size, kExitFailure (with the complaint) when there is no file to use.
template <class F>
int withTarget(const std::u16string& file, const CommandLine& line, F&& body) {
  Target target;
  std::uint64_t block = kDefaultBlockSize;
  // The upper bound of two to the power of 30 fits into 32 bits, so the cast below loses nothing.
  if (!numberOption(line, u"--block-size", 128, 1u << 30, &block)) return kExitUsage;
  target.blockSize = static_cast<std::uint32_t>(block);
  // Asked once and kept in target: the variant chosen here and the open mode chosen in openTarget
  // rest on the same answer.
  target.exists = platform::pathExists(file);
  // Creation has to be asked for, so a mistyped file name does not leave a new file behind.
  if (!target.exists && !line.has(u"--create")) {
    complain(u"cannot open " + file + u": it does not exist (--create makes a new file)");
    return kExitFailure;
  }
  // An existing file keeps its own variant, and --64 has no say in it; the option matters only for
  // a file about to be made.
  if (target.exists) {
    target.bits = variantOrComplain(file);
    if (target.bits == 0) return kExitFailure;
  } else {
    target.bits = line.has(u"--64") ? 64 : 32;
  }
  return target.bits == 32 ? body(std::uint32_t{}, target) : body(std::uint64_t{}, target);
}

// The one place where existence becomes an open mode, shared by put and load.
template <class T>
bool openTarget(FileDB<T>& db, const std::u16string& file, const Target& target) {
  return openDatabase(db, file, target.exists ? filedb::OpenExisting : filedb::CreateNew);
}

// Stores a single record. An empty key has already been refused by putCommand, before any file
// could be created.
template <class T>
int put(const std::u16string& file, const Target& target, const std::string& key, const std::string& value) {
  FileDB<T> db(target.blockSize);
  if (!openTarget(db, file, target)) return kExitFailure;
  KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()), value.data(), static_cast<std::uint32_t>(value.size()));
  if (!db.store(k, true)) {
    // Reported before close, so that the message carries the error of the store.
    complainEngine(db, file, u"store");
    db.close(true);
    return kExitFailure;
  }
  // The status is good only when both the commit and the close succeeded, so a script can take it
  // as proof that the engine accepted the change.
  return commitAndClose(db, file) ? kExitOk : kExitFailure;
}

template <class T>
int remove(const std::u16string& file, const std::string& key, const CommandLine& line) {
  FileDB<T> db(kDefaultBlockSize);
  if (!openDatabase(db, file, filedb::OpenExisting)) return kExitFailure;
  KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()));
  if (!db.remove(k)) {
    // Kept in a variable because it is needed after close, which may replace the engine's error
    // code.
    const bool absent = db.errorCode() == filedb::KeyNotFound;
    if (absent)
      complain(file + u": no record with the key " + line.positional[1]);
    else
      complainEngine(db, file, u"delete");
    db.close(true);
    return absent ? kExitNoKey : kExitFailure;
  }
  return commitAndClose(db, file) ? kExitOk : kExitFailure;
}

// One record per line as dump writes it: key, a tab, value; escaped text, or hexadecimal digits with --hex.
template <class T>
int load(const std::u16string& file, const Target& target, const CommandLine& line) {
  // The whole input is read before the database is opened. With a dump of the same file piped in,
  // the dump has therefore ended before this command opens the file for writing, and a slow
  // producer does not keep the file open.
  const std::string input = standardInput();
  FileDB<T> db(target.blockSize);
  if (!openTarget(db, file, target)) return kExitFailure;
  const bool hex = line.has(u"--hex");
  // The amount of work depends on the input, so its size, not that of the database, is held
  // against the limit for large files.
  Progress progress(progressWanted(line.has(u"--progress"), input.size()));
  std::string key, value;
  std::uint64_t number = 0, stored = 0;
  int status = kExitOk;
  // Each pass takes one line. For two records of three characters separated by a line end, the
  // first spans 0 to 3 and the next starts at 4. The last has no line end, so its end becomes the
  // size, 7, and at becomes 8, which stops the loop.
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    // A view into input, which is never changed, so no line is copied before it is decoded.
    std::string_view text(input.data() + at, end - at);
    at = end + 1;
    // Blank lines are counted too, so the number in a complaint matches what an editor shows.
    ++number;
    // Accepts input with CR LF line ends. One CR is dropped, so a value that really ends in that
    // byte has to be written in escaped form.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) continue;
    // The first tab separates key from value; anything after it, further tabs included, is left to
    // the value's decoder.
    const std::size_t tab = text.find('\t');
    // The key is decoded first, and the value only when that worked. After a failure, key and
    // value may hold leftovers, so they count only when parsed is true.
    const bool parsed = tab != std::string_view::npos &&
                        (hex ? fromHexText(text.substr(0, tab), key) && fromHexText(text.substr(tab + 1), value)
                             : fromEscapedText(text.substr(0, tab), key) && fromEscapedText(text.substr(tab + 1), value));
    // A line that starts with a tab parses but has an empty key, and is refused like a malformed
    // one. An empty value after the tab is allowed. The message names the empty key only when the
    // line parsed, as key is otherwise meaningless.
    if (!parsed || key.empty()) {
      complain(u"standard input line " + decimalText(number) +
               (key.empty() && parsed ? u": the key is empty" : u": no record in the form KEY<tab>VALUE"));
      status = kExitFailure;
      break;
    }
    KeyData<T> k(key.data(), static_cast<std::uint32_t>(key.size()), value.data(), static_cast<std::uint32_t>(value.size()));
    if (!db.store(k, true)) {
      complainEngine(db, file, u"store");
      status = kExitFailure;
      break;
    }
    // The clock is consulted only once in 1024 records; show then limits how often the line is
    // rewritten.
    if (++stored % 1024 == 0) progress.show(u"loading " + file + u": " + decimalText(stored) + u" records");
  }
  progress.finish();
  // The records stored before a failure stay.
  if (!commitAndClose(db, file)) status = kExitFailure;
  // A failure noted in the loop is kept even when the commit succeeds, so a partly loaded input
  // does not report success.
  return status;
}

// get and delete: FILE KEY (text, or digits with --hex), on a file of either variant.
template <class F>
int oneRecordCommand(const Arguments& args, const char16_t* name, F&& body) {
  CommandLine line;
  // Exactly two arguments are accepted, so both positions can be read below without a check.
  if (!parseCommandLine(args, {name, {u"--hex"}, {}, 2, 2}, line)) return kExitUsage;
  std::string key;
  // key holds the decoded bytes for the engine, while the bodies use the argument as typed for
  // their messages.
  if (!argumentBytes(line, line.positional[1], u"key", key)) return kExitUsage;
  const std::u16string& file = line.positional[0];
  return withVariant(file, [&](auto offset) { return body(offset, file, key, line); });
}

}  // namespace

int dumpCommand(const Arguments& args) {
  CommandLine line;
  if (!parseCommandLine(args, {u"dump", {u"--hex", u"--json", u"--progress"}, {}, 1, 1}, line)) return kExitUsage;
  const std::u16string& file = line.positional[0];
  return withVariant(file, [&](auto offset) { return dump<decltype(offset)>(file, line); });
}

int getCommand(const Arguments& args) {
  // The lambda is generic so that one body serves both offset types; decltype turns the argument
  // back into the template parameter.
  return oneRecordCommand(args, u"get", [](auto offset, const std::u16string& file, const std::string& key,
                                           const CommandLine& line) { return get<decltype(offset)>(file, key, line); });
}

int putCommand(const Arguments& args) {
  CommandLine line;
  // Two or three arguments pass here because --stdin takes the place of VALUE. The exact number is
  // checked next, when it is known which form was used.
  if (!parseCommandLine(args, {u"put", {u"--hex", u"--stdin", u"--create", u"--64"}, {u"--block-size"}, 2, 3}, line))
    return kExitUsage;
  const bool fromInput = line.has(u"--stdin");
  if (line.positional.size() != (fromInput ? 2u : 3u)) {
    complain(fromInput ? u"put: --stdin takes the value from standard input, not from the command line"
                       : u"put: a key and a value are needed (or --stdin)");
    return kExitUsage;
  }
  std::string key, value;
  if (!argumentBytes(line, line.positional[1], u"key", key)) return kExitUsage;
  // Refused before standard input is read and before withTarget, so a wrong call neither waits for
  // input nor creates a file.
  if (key.empty()) {
    complain(u"put: the key is empty");
    return kExitUsage;
  }
  // Bytes from standard input are stored as they come, with --hex as well, since only arguments go
  // through argumentBytes. A line end at the end of the input becomes part of the value.
  if (fromInput)
    value = standardInput();
  else if (!argumentBytes(line, line.positional[2], u"value", value))
    return kExitUsage;
  const std::u16string& file = line.positional[0];
  return withTarget(file, line, [&](auto offset, const Target& target) {
    return put<decltype(offset)>(file, target, key, value);
  });
}

int deleteCommand(const Arguments& args) {
  return oneRecordCommand(args, u"delete", [](auto offset, const std::u16string& file, const std::string& key,
                                              const CommandLine& line) { return remove<decltype(offset)>(file, key, line); });
}

int loadCommand(const Arguments& args) {
  CommandLine line;
  if (!parseCommandLine(args, {u"load", {u"--hex", u"--create", u"--64", u"--progress"}, {u"--block-size"}, 1, 1}, line))
    return kExitUsage;
  const std::u16string& file = line.positional[0];
  // target passes on the block size and whether the file exists, both settled by withTarget before
  // standard input is read.
  return withTarget(file, line, [&](auto offset, const Target& target) { return load<decltype(offset)>(file, target, line); });
}

}  // namespace vanto::tool
