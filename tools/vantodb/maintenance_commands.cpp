// reorganize and trace: the engine's own upkeep of a file, asked for from the command line.
#include "command_line.h"
#include "console_output.h"
#include "tool_messages.h"
#include "open_database.h"
#include "platform/file.h"
#include "platform/full_path.h"
#include "progress.h"

namespace vanto::tool {
namespace {

using filedb::FileDB;

// T is the file's offset type, picked by withVariant in reorganizeCommand. The sizes before and
// after are both read while the database is open.
template <class T>
int reorganize(const std::u16string& file, const CommandLine& line) {
  FileDB<T> db(kDefaultBlockSize);
  if (!openDatabase(db, file, filedb::OpenExisting)) return kExitFailure;
  const std::uint64_t before = db.fileSize();
  bool done = false;
  {
    // The inner block bounds the ticker's life: its destructor joins the thread and clears the
    // line before a complaint or the result is written.
    ElapsedTicker ticker(progressWanted(line.has(u"--progress"), before), u"reorganizing " + file + u":");
    done = db.reorganize();
  }
  if (!done) {
    // The complaint comes before close, which can fail with an error of its own.
    complainEngine(db, file, u"reorganize");
    db.close(false);
    return kExitFailure;
  }
  // Read before commitAndClose, since the database is closed after it.
  const std::uint64_t after = db.fileSize();
  if (!commitAndClose(db, file)) return kExitFailure;
  outLine(file + u": reorganized, " + decimalText(before) + u" bytes before, " + decimalText(after) + u" after");
  return kExitOk;
}

// A missing or unreadable file counts as 0 bytes, which lets trace treat a trace file that does
// not exist yet like an empty one.
std::uint64_t sizeOf(const std::u16string& path) {
  platform::File f;
  std::uint64_t size = 0;
  if (!f.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting) || !f.size(&size)) return 0;
  return size;
}

// The trace goes where the engine puts it: beside the file, its full path with ".trace" appended.
template <class T>
int trace(const std::u16string& file) {
  FileDB<T> db(kDefaultBlockSize);
  if (!openDatabase(db, file, filedb::ReadOnly)) return kExitFailure;
  const std::u16string traceFile = db.fullPath() + u".trace";
  const std::uint64_t before = sizeOf(traceFile);
  if (!db.setOption(filedb::TraceFile, 1)) {
    complainEngine(db, file, u"trace");
    return kExitFailure;
  }
  // Closed before measuring, so that the engine has finished with the trace file.
  db.close(false);
  const std::uint64_t after = sizeOf(traceFile);
  // Success is judged by growth, as the trace is appended: 700 bytes before and 950 after mean 250
  // new ones, while an unchanged size means that nothing was written.
  if (after <= before) {
    complain(file + u": trace: the engine wrote no trace to " + traceFile);
    return kExitFailure;
  }
  outLine(traceFile + u": " + counted(after - before, u"byte", u"bytes") + u" of trace appended");
  return kExitOk;
}

}  // namespace

int reorganizeCommand(const Arguments& args) {
  CommandLine line;
  if (!parseCommandLine(args, {u"reorganize", {u"--progress"}, {}, 1, 1}, line)) return kExitUsage;
  const std::u16string& file = line.positional[0];
  // Only the type of offset matters; its value is a zero that nobody reads.
  return withVariant(file, [&](auto offset) { return reorganize<decltype(offset)>(file, line); });
}

int traceCommand(const Arguments& args) {
  CommandLine line;
  if (!parseCommandLine(args, {u"trace", {}, {}, 1, 1}, line)) return kExitUsage;
  const std::u16string& file = line.positional[0];
  return withVariant(file, [&](auto offset) { return trace<decltype(offset)>(file); });
}

}  // namespace vanto::tool
