// container recover: what survived of a damaged container, in a new one, and a list of what did not.
#include <string>
#include <vector>

#include "commands.h"
#include "console_output.h"
#include "storage/container_recovery.h"

namespace vanto::tool {
namespace {

constexpr char16_t kRecoverUsage[] =
    u"usage: vantoinfo container recover DAMAGED OUT [--to portable32|portable64|folder|cfb]\n";

std::u16string number(std::uint64_t n) { return decimalText(n); }

void report(const std::u16string& damaged, const std::u16string& out, const storage::ContainerRecoveryReport& r) {
  outLine(out + u": " + number(r.storages) + u" storages, " + number(r.streams) + u" streams (" +
          number(r.streamBytes) + u" bytes) recovered from " + damaged);
  // The record and bucket counts describe a database file, so they are left out when the source
  // was a compound file.
  if (!r.compoundFile) {
    const filedb::RecoverySummary& d = r.database;
    outLine(u"records: " + number(d.recordsRecovered) + u" recovered, " + number(d.dropped.total()) +
            u" entries dropped, " + number(d.lostBuckets) + u" buckets lost, " + number(d.conflicts) +
            u" conflicts");
  }
  // Sizes come from the report, and the loss is their difference: 60 of 100 bytes kept means 40
  // lost.
  for (const storage::CutElement& c : r.cut)
    outLine(u"cut: " + c.path + u": " + number(c.kept) + u" of " + number(c.size) + u" bytes kept, " +
            number(c.size - c.kept) + u" lost");
  for (const std::u16string& path : r.lost) outLine(u"lost: " + path + u" (its sector chain is broken)");
  if (r.underRecovered > 0)
    outLine(u"under /Recovered: " + number(r.underRecovered) + u" elements whose parent was lost");
  if (r.renamed > 0) outLine(u"renamed: " + number(r.renamed) + u" elements without a name the new form can hold");
}

}  // namespace

int containerRecoverCommand(const Arguments& args) {
  std::vector<std::u16string> files;
  std::u16string to;
  bool formGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == u"--to" && i + 1 < args.size()) {
      to = args[++i];
      formGiven = true;
    } else if (args[i] == u"--") {
      // What follows "--" is taken as file names without further tests. If "--" comes last, the
      // range is empty.
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else {
      files.push_back(args[i]);
    }
  }
  // Given a value only to be well defined: it is used solely when --to named a form.
  storage::ContainerForm form{};
  if (files.size() != 2 || (formGiven && !formFromName(to, &form)) ||
      (!files.empty() && !files[0].empty() && files[0][0] == u'-')) {
    write(stderr, kRecoverUsage);
    return kExitUsage;
  }
  storage::ContainerRecoveryReport r;
  // A null form leaves the choice to recoverContainer. The report is filled in either way: problem
  // is read after a failure, the counts after success.
  const bool ok = storage::recoverContainer(files[0], files[1], formGiven ? &form : nullptr, &r);
  if (!ok) {
    writeLine(stderr, u"vantoinfo: recover: " + r.problem);
    return kExitFailure;
  }
  report(files[0], files[1], r);
  // An incomplete recovery has written its output and its report but still returns kExitFailure,
  // so a script can tell it from a full one without reading the text.
  return r.complete() ? kExitOk : kExitFailure;
}

}  // namespace vanto::tool
