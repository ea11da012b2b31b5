// stat and check: what the structural walk of a file finds out, and everything wrong with it.
#include <cstdio>
#include <limits>

#include "command_line.h"
#include "console_output.h"
#include "filedb/file_db.h"  // the journal beside a file
#include "tool_messages.h"
#include "filedb/structure_check.h"
#include "platform/text.h"
#include "progress.h"

namespace vanto::tool {
namespace {

// Stage names come from the checker as narrow strings, while the progress text is built in UTF-16.
std::u16string stageName(const char* stage) { return platform::fromUtf8(stage); }

// Runs the structural check with a progress line where one is wanted. False, with the complaint, when the file
// cannot be opened at all.
bool walk(const std::u16string& file, const CommandLine& line, std::size_t maxFindings, filedb::StructureReport& report) {
  // The file is probed before anything else, so a missing or unreadable file gets the plain
  // complaint before the journal question is asked. The size read here later decides whether the
  // work is large enough for a progress line.
  platform::File probe;
  std::uint64_t size = 0;
  if (!probe.open(file, platform::FileAccess::Read, platform::FileCreation::OpenExisting) || !probe.size(&size)) {
    complain(cannotOpen(file));
    return false;
  }
  // Closed by hand so that this handle is not still held while the checker opens the file for
  // itself.
  probe.close();
  // A dead writer's journal beside the file: its bytes are not the file's state yet, and are no damage.
  if (filedb::Journal::waitsForRecovery(file)) {
    complain(file + u": waits for recovery of an interrupted change (its journal " + filedb::Journal::pathFor(file) +
             u"); the next open for writing completes or undoes it");
    return false;
  }
  Progress progress(progressWanted(line.has(u"--progress"), size));
  filedb::StructureCheckOptions options;
  // The limit bounds only the findings kept as text. Those beyond it are still counted in
  // report.unlisted, which both callers rely on.
  options.maxFindings = maxFindings;
  // The callback holds references to progress, file and the lambda's surroundings, so options must
  // not be used once walk has returned.
  options.progress = [&](const char* stage, std::uint64_t done, std::uint64_t total) {
    progress.show(u"checking " + file + u": " + stageName(stage) + u" " + decimalText(done) + u" of " + decimalText(total));
  };
  report = filedb::checkDatabaseFile(file, options);
  // The progress line is cleared before any complaint or result is written, or the two would share
  // a line on a terminal.
  progress.finish();
  // Asked again although the probe succeeded, because the file can vanish or be locked between the
  // two opens.
  if (!report.opened) {
    complain(cannotOpen(file));
    return false;
  }
  return true;
}

}  // namespace

int statCommand(const Arguments& args) {
  CommandLine line;
  if (!parseCommandLine(args, {u"stat", {u"--json", u"--progress"}, {}, 1, 1}, line)) return kExitUsage;
  const std::u16string& file = line.positional[0];
  filedb::StructureReport report;
  // One finding is enough here: its text explains a file that is no database, and the rest still
  // reach the total through unlisted.
  if (!walk(file, line, 1, report)) return kExitFailure;
  const filedb::StructureFacts& f = report.facts;
  // Zero offset bits mean that no variant was recognised, so the other facts say nothing worth
  // printing. The first finding serves as the reason, with a fixed text when there is none.
  if (f.offsetBits == 0) {
    complain(file + u": " + platform::fromUtf8(report.findings.empty() ? "no database file" : report.findings[0]));
    return kExitFailure;
  }
  // With five findings and the limit of one, this is 1 listed plus 4 unlisted, so 5.
  const std::uint64_t findings = report.findings.size() + report.unlisted;
  // The counts are unsigned and may come from a damaged file. With a size of 1000 and 1200 free
  // bytes, the subtraction would wrap to a huge number, so used becomes 0 instead.
  const std::uint64_t used = f.fileSize > f.freeBytes ? f.fileSize - f.freeBytes : 0;
  // The name is derived from the swap flag alone, which matches the file's order on a
  // little-endian host.
  const std::u16string order = f.byteSwapped ? u"big-endian" : u"little-endian";
  const std::u16string mode = f.hashMode == filedb::CurrentHash ? u"current" : u"legacy";
  if (line.has(u"--json")) {
    // The object is put together by hand: file goes through jsonString, while order and mode are
    // fixed words that need no escaping. The directory has two to the power of depth entries, so
    // depth 3 gives 8. The depth is capped at 63 because shifting a 64-bit value by 64 or more is
    // undefined, and a damaged header may claim such a depth.
    std::u16string j = u"{\"file\": " + jsonString(file) + u", \"variant\": " + decimalText(f.offsetBits) +
                       u", \"byteOrder\": \"" + order + u"\", \"blockSize\": " + decimalText(f.blockSize) +
                       u", \"depth\": " + decimalText(f.depth) + u", \"directoryEntries\": " +
                       decimalText(std::uint64_t(1) << std::min<std::uint32_t>(f.depth, 63)) +
                       u", \"directoryAddress\": " + decimalText(f.directoryAddress) + u", \"directorySize\": " +
                       decimalText(f.directorySize) + u", \"buckets\": " + decimalText(f.buckets) + u", \"records\": " +
                       decimalText(f.records) + u", \"recordBytes\": " + decimalText(f.recordBytes) + u", \"fileSize\": " +
                       decimalText(f.fileSize) + u", \"sizeOnDisk\": " + decimalText(f.actualSize) + u", \"usedBytes\": " +
                       decimalText(used) + u", \"freeBytes\": " + decimalText(f.freeBytes) + u", \"freeRegions\": " +
                       decimalText(f.freeRegions) + u", \"spilledLists\": " + decimalText(f.spilledLists) +
                       u", \"hashMode\": \"" + mode + u"\", \"statistics\": ";
    // A missing statistics record becomes null, so that a reader can tell it from a record whose
    // counts are zero.
    if (f.statisticsFound)
      j += u"{\"used\": " + decimalText(f.statisticsUsed) + u", \"free\": " + decimalText(f.statisticsFree) + u"}";
    else
      j += u"null";
    j += u", \"findings\": " + decimalText(findings) + u"}";
    outLine(j);
    // Findings do not change the status of stat, here or in the text form below: it reports their
    // number and leaves the verdict to check.
    return kExitOk;
  }
  // The longest label, "statistics record:", has 18 characters, so a column of 19 keeps one space
  // before the value. A longer label needs a wider column.
  auto row = [](const char16_t* name, const std::u16string& value) { outLine(padded(name, 19) + value); };
  row(u"file:", file);
  row(u"variant:", decimalText(f.offsetBits) + u"-bit offsets");
  row(u"byte order:", order + (f.byteSwapped ? u" (opened for reading only)" : u""));
  row(u"block size:", decimalText(f.blockSize));
  row(u"directory:", u"depth " + decimalText(f.depth) + u", " + decimalText(f.directorySize) + u" bytes at " +
                         decimalText(f.directoryAddress));
  row(u"buckets:", decimalText(f.buckets));
  row(u"records:", decimalText(f.records) + u" (" + decimalText(f.recordBytes) + u" bytes of keys and values)");
  // The size on disk is added only when it differs from the size the file is said to have, so its
  // presence is itself a sign of a mismatch.
  row(u"file size:", decimalText(f.fileSize) + (f.actualSize != f.fileSize ? u" (" + decimalText(f.actualSize) + u" on disk)" : u""));
  row(u"used bytes:", decimalText(used));
  row(u"free bytes:", decimalText(f.freeBytes) + u" in " + counted(f.freeRegions, u"region", u"regions") + u", " +
                          counted(f.spilledLists, u"spilled list", u"spilled lists"));
  row(u"hash mode:", mode);
  row(u"statistics record:", f.statisticsFound ? u"used " + decimalText(f.statisticsUsed) + u", free " +
                                                     decimalText(f.statisticsFree)
                                               : std::u16string(u"none"));
  row(u"findings:", findings == 0 ? std::u16string(u"none") : decimalText(findings) + u" (see vantodb check)");
  return kExitOk;
}

// Lists the findings on standard output and turns the verdict into the exit status. A damaged file
// and one that cannot be opened both give kExitFailure; only the damaged one has findings printed.
int checkCommand(const Arguments& args) {
  CommandLine line;
  if (!parseCommandLine(args, {u"check", {u"--progress"}, {u"--max"}, 1, 1}, line)) return kExitUsage;
  // This value stands when --max is not given.
  std::uint64_t most = 1000;
  // The upper bound keeps the later cast to std::size_t free of loss even where that type has 32
  // bits.
  if (!numberOption(line, u"--max", 1, std::numeric_limits<std::uint32_t>::max(), &most)) return kExitUsage;
  const std::u16string& file = line.positional[0];
  filedb::StructureReport report;
  if (!walk(file, line, static_cast<std::size_t>(most), report)) return kExitFailure;
  for (const std::string& finding : report.findings) outLine(platform::fromUtf8(finding));
  // Tells that the list was cut short, so that its length is not taken for the number of problems.
  if (report.unlisted > 0)
    outLine(counted(report.unlisted, u"further finding", u"further findings") + u" not listed (--max N lists more)");
  // The report's own verdict decides, after the findings are out, so the closing line appears for
  // a sound file alone.
  if (!report.sound()) return kExitFailure;
  outLine(file + u": sound, " + counted(report.facts.records, u"record", u"records") + u" in " +
          counted(report.facts.buckets, u"bucket", u"buckets"));
  return kExitOk;
}

}  // namespace vanto::tool
