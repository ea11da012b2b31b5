// recover: the records of a damaged file, written into a new one; the summary of what was kept and dropped.
#include <string>

#include "byte_text.h"
#include "command_line.h"
#include "console_output.h"
#include "filedb/recovery.h"
#include "platform/file.h"
#include "platform/text.h"
#include "progress.h"

namespace vanto::tool {
namespace {

std::u16string number(std::uint64_t n) { return decimalText(n); }

// Keys can be arbitrary bytes, so they are escaped into readable text before being converted.
std::u16string keyText(const std::string& bytes) { return platform::fromUtf8(escapedText(bytes)); }

// Writes the summary for people to stderr, which leaves standard output to the JSON form.
void summaryAsText(const std::u16string& damaged, const std::u16string& out, const filedb::RecoverySummary& s) {
  // The label "records recovered:" has 18 characters, so the column of 19 leaves one space.
  auto row = [](const char16_t* name, const std::u16string& value) { writeLine(stderr, padded(name, 19) + value); };
  const filedb::DroppedEntries& d = s.dropped;
  row(u"file:", damaged + u", " + number(s.offsetBits) + u"-bit offsets, blocks of " + number(s.blockSize) +
                    u" bytes (" + (s.headerIntact ? u"from the header" : u"found by trying") + u")");
  row(u"blocks read:", number(s.blocksRead));
  row(u"buckets found:", number(s.bucketsFound) + u" (" + number(s.staleBuckets) + u" left behind by splits, " +
                             number(s.lostBuckets) + u" lost)");
  // Three cases, tested in this order: the directory was not used and the search alone decided; it
  // was used but a search had to fill gaps; or it was used and no search was needed.
  row(u"directory:", !s.directoryUsed ? std::u16string(u"lost: the file was searched; the deepest, latest bucket of "
                                                       u"each hash decides")
                     : s.searched ? std::u16string(u"read, but entries lead nowhere: the file was searched, the "
                                                   u"directory decides where it can")
                                  : std::u16string(u"read: it decides, and led to every bucket"));
  row(u"entries found:", number(s.entriesFound) + u" (" + number(s.staleEntries) + u" of blocks left behind, passed over)");
  row(u"records recovered:", number(s.recordsRecovered) + u" (" + number(s.recordBytes) +
                                 u" bytes of keys and values) into " + out);
  row(u"entries dropped:", number(d.total()) + u" (" + number(d.recordOutside) + u" record outside the file, " +
                               number(d.keyMismatch) + u" key not of the entry's hash, " + number(d.misplaced) +
                               u" in the wrong bucket, " + number(d.rivals) + u" rival of a kept key)");
  // The part about split blocks appears only when there were such records.
  row(u"conflicts:", number(s.conflicts) + (s.fromSplitBlocks > 0 ? u" (and " + number(s.fromSplitBlocks) +
                                                                       u" records from blocks that splits replaced)"
                                                                 : std::u16string()));
  // The row is left out when no key is in doubt, whereas the JSON form then gives an empty list.
  if (!s.possiblyStale.empty()) {
    std::u16string keys;
    // The comma goes before every key but the first, recognised by keys still being empty.
    for (const std::string& k : s.possiblyStale) keys += (keys.empty() ? u"" : u", ") + keyText(k);
    if (s.possiblyStaleUnlisted > 0) keys += u" and " + number(s.possiblyStaleUnlisted) + u" more";
    row(u"possibly stale:", keys);
  }
}

// Writes one object on standard output. It is also called when nothing was written, so a reader
// has to look at "written" and "problem" before trusting that the out file exists.
void summaryAsJson(const std::u16string& damaged, const std::u16string& out, const filedb::RecoverySummary& s) {
  const filedb::DroppedEntries& d = s.dropped;
  std::u16string keys;
  // Keys are escaped twice: first into text, as arbitrary bytes need not be valid UTF-8, then for
  // JSON. A byte shown as \xNN therefore appears as \\xNN in the output, and a reader has to undo
  // both steps.
  for (const std::string& k : s.possiblyStale) keys += (keys.empty() ? u"" : u", ") + jsonString(keyText(k));
  outLine(u"{\"file\": " + jsonString(damaged) + u", \"out\": " + jsonString(out) + u", \"written\": " +
          (s.written ? u"true" : u"false") + u", \"problem\": " +
          (s.problem.empty() ? std::u16string(u"null") : jsonString(platform::fromUtf8(s.problem))) +
          u", \"variant\": " + number(s.offsetBits) + u", \"blockSize\": " + number(s.blockSize) +
          u", \"headerIntact\": " + (s.headerIntact ? u"true" : u"false") + u", \"directoryUsed\": " +
          (s.directoryUsed ? u"true" : u"false") + u", \"searched\": " + (s.searched ? u"true" : u"false") +
          u", \"blocksRead\": " + number(s.blocksRead) +
          u", \"bucketsFound\": " + number(s.bucketsFound) + u", \"staleBuckets\": " + number(s.staleBuckets) +
          u", \"lostBuckets\": " + number(s.lostBuckets) + u", \"entriesFound\": " + number(s.entriesFound) +
          u", \"staleEntries\": " + number(s.staleEntries) + u", \"recordsRecovered\": " +
          number(s.recordsRecovered) + u", \"recordBytes\": " + number(s.recordBytes) +
          u", \"currentHashRecords\": " + number(s.currentHashRecords) + u", \"legacyHashRecords\": " +
          number(s.legacyHashRecords) + u", \"dropped\": {\"recordOutside\": " + number(d.recordOutside) +
          u", \"keyMismatch\": " + number(d.keyMismatch) + u", \"misplaced\": " + number(d.misplaced) +
          u", \"rivals\": " + number(d.rivals) + u", \"total\": " + number(d.total()) + u"}, \"conflicts\": " +
          number(s.conflicts) + u", \"fromSplitBlocks\": " + number(s.fromSplitBlocks) + u", \"possiblyStale\": [" + keys + u"], \"possiblyStaleUnlisted\": " +
          number(s.possiblyStaleUnlisted) + u"}");
}

}  // namespace

// Checks the options, runs the recovery and turns its summary into output and status. Nothing
// touches the damaged file or OUT until the whole command line has been accepted.
int recoverCommand(const Arguments& args) {
  CommandLine line;
  if (!parseCommandLine(args, {u"recover", {u"--32", u"--64", u"--legacy-hash", u"--json", u"--progress"},
                               {u"--block-size"}, 2, 2},
                        line))
    return kExitUsage;
  // The parser knows each option alone but not that these two contradict each other.
  if (line.has(u"--32") && line.has(u"--64")) {
    complain(u"recover: --32 and --64 exclude each other (see vantodb --help)");
    return kExitUsage;
  }
  // Zero lies outside the accepted range, so it can stand for an option that was not given.
  std::uint64_t blockSize = 0;
  if (!numberOption(line, u"--block-size", 128, std::uint64_t(1) << 24, &blockSize)) return kExitUsage;
  // A power of two has a single bit set, which subtracting one clears: 4096 and 4095 share no
  // bits, but 6000 and 5999 share 5984 and are refused. The test for zero comes first so that a
  // missing option passes.
  if (blockSize != 0 && (blockSize & (blockSize - 1)) != 0) {
    complain(u"--block-size wants a power of two, not " + line.values[u"--block-size"]);
    return kExitUsage;
  }
  const std::u16string& damaged = line.positional[0];
  const std::u16string& out = line.positional[1];

  filedb::RecoveryOptions options;
  // Zero means that neither variant was asked for and leaves the choice to the recovery.
  options.offsetBits = line.has(u"--32") ? 32 : line.has(u"--64") ? 64 : 0;
  options.blockSize = static_cast<std::uint32_t>(blockSize);
  options.legacyHashOnly = line.has(u"--legacy-hash");
  std::uint64_t size = 0;
  {
    // The probe only finds the size for the progress decision. When it fails, size stays 0 and no
    // complaint is made here, since the recovery reports through opened whether it could open the
    // file. The inner block ends the probe before the recovery starts.
    platform::File probe;
    if (probe.open(damaged, platform::FileAccess::Read, platform::FileCreation::OpenExisting)) probe.size(&size);
  }
  Progress progress(progressWanted(line.has(u"--progress"), size));
  // Refers to progress and damaged by reference; both live until the recovery has returned.
  options.progress = [&](const char* stage, std::uint64_t done, std::uint64_t total) {
    progress.show(u"recovering " + damaged + u": " + platform::fromUtf8(stage) + u" " + number(done) + u" of " +
                  number(total));
  };
  const filedb::RecoverySummary s = filedb::recoverDatabaseFile(damaged, out, options);
  // Cleared first, because the text summary goes to the same stream.
  progress.finish();
  if (!s.opened) {
    complain(u"cannot open " + damaged);
    return kExitFailure;
  }
  // The JSON object is printed for any file that could be opened, even when nothing was recovered.
  // The text form needs a known variant, as its rows would be meaningless without one; the
  // complaint below then explains the failure alone.
  if (line.has(u"--json"))
    summaryAsJson(damaged, out, s);
  else if (s.offsetBits != 0)
    summaryAsText(damaged, out, s);
  if (!s.written) {
    complain(u"recover: " + damaged + u": " + platform::fromUtf8(s.problem) + u"; nothing written");
    return kExitFailure;
  }
  // The new file exists at this point in either case. An incomplete recovery still gives
  // kExitFailure, so that status alone does not mean that OUT is missing.
  return s.complete() ? kExitOk : kExitFailure;
}

}  // namespace vanto::tool
