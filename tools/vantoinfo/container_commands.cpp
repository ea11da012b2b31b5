// container ls [--json] FILE, container cat FILE PATH: a look inside a legacy project container of any form
// (compound file, folder tree, portable database file).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "console_output.h"
#include "tool_messages.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "storage/container_conversion.h"
#include "storage/container_tree.h"
#include "storage/lib_storage.h"

namespace vanto::tool {
namespace {

using storage::ContainerElement;
using storage::IBaseStorage;
using storage::IBaseStream;

constexpr char16_t kContainerUsage[] =
    u"usage: vantoinfo container ls [--json] FILE\n"
    u"       vantoinfo container cat FILE PATH   (PATH: names separated by /)\n"
    u"       vantoinfo container convert | put | rm | recover ...   (see vantoinfo --help)\n";

// The storage library examines paths of fewer units only.
constexpr std::size_t kMaxPathUnits = 260;

// What the first bytes of a file that no backend took say about it.
enum class Looks { Unreadable, CompoundFile, PortableDatabase, Other };

// Opens the file afresh and reads at most eight bytes. A short file is no error: got says how many
// bytes count, and the comparisons check it so that the zero filling of head is not taken for
// content.
Looks firstBytesOf(const std::u16string& path) {
  platform::File f;
  if (!f.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting)) return Looks::Unreadable;
  unsigned char head[8] = {};
  std::size_t got = 0;
  if (!f.readAt(0, head, sizeof head, &got)) return Looks::Unreadable;
  static const unsigned char kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (got == sizeof head && std::memcmp(head, kCompound, sizeof head) == 0) return Looks::CompoundFile;
  // The magic numbers of both database variants, in either byte order.
  static const unsigned char kPortable[4][4] = {
      {0xFE, 0xAB, 0x13, 0x78}, {0x78, 0x13, 0xAB, 0xFE}, {0xFE, 0xAB, 0x14, 0x89}, {0x89, 0x14, 0xAB, 0xFE}};
  for (const auto& magic : kPortable)
    if (got >= 4 && std::memcmp(head, magic, 4) == 0) return Looks::PortableDatabase;
  return Looks::Other;
}

std::unique_ptr<IBaseStorage> openContainer(const std::u16string& path) {
  std::unique_ptr<IBaseStorage> root = storage::openStorageByKind(path.c_str());
  // whyNotOpened reads the library's last error, so no other storage call may come between the
  // failed open and this line. Callers get null with the complaint already written.
  if (!root) writeLine(stderr, u"vantoinfo: cannot open " + path + u" as a container: " + whyNotOpened(path));
  return root;
}

void printTable(const std::vector<ContainerElement>& elements) {
  for (const ContainerElement& e : elements) {
    // Two blanks for each level below the top: a path of three names is indented by four. A path
    // must hold at least one name, or the subtraction would wrap around.
    std::u16string line(2 * (e.path.size() - 1), u' ');
    line += shownName(e.path.back());
    if (e.stream) {
      // A stream whose size is not known shows a question mark here and null in the JSON. Names
      // beyond 40 units push the columns to the right.
      line = padded(line, 40) + u"  stream   " + (e.sized ? decimalText(e.size) : u"?");
    } else {
      line = padded(line + u"/", 40) + u"  storage";
    }
    outLine(line);
  }
}

void printJson(const std::u16string& file, const std::vector<ContainerElement>& elements) {
  out(u"{\"File\": " + jsonString(file) + u", \"Elements\": [");
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const ContainerElement& e = elements[i];
    std::u16string path;
    // The names stay separate array items, so a reader of the JSON need not split a path or guess
    // at separators.
    for (std::size_t k = 0; k < e.path.size(); ++k) path += (k ? u", " : u"") + jsonString(e.path[k]);
    std::u16string line = std::u16string(i ? u"," : u"") + u"\n  {\"Name\": " + jsonString(e.path.back()) +
                          u", \"Path\": [" + path + u"], \"Kind\": " +
                          (e.stream ? u"\"stream\", \"Size\": " + (e.sized ? decimalText(e.size) : u"null")
                                    : std::u16string(u"\"storage\"")) +
                          u"}";
    out(line);
  }
  // Closes the array on the same line when it is empty, giving "Elements": [], and on a line of
  // its own otherwise.
  out(elements.empty() ? u"]}\n" : u"\n]}\n");
}

int ls(const std::u16string& file, bool json) {
  std::unique_ptr<IBaseStorage> root = openContainer(file);
  if (!root) return kExitFailure;
  const std::vector<ContainerElement> elements = storage::listContainerTree(root.get());
  if (json) printJson(file, elements);
  else printTable(elements);
  return kExitOk;
}

int cat(const std::u16string& file, const std::u16string& path) {
  std::vector<std::u16string> parts = splitContainerPath(path);
  if (parts.empty()) {
    write(stderr, kContainerUsage);
    return kExitUsage;
  }
  std::unique_ptr<IBaseStorage> root = openContainer(file);
  if (!root) return kExitFailure;
  // Sub-storages before the storages they came from: kept in order, released from the back.
  std::vector<std::unique_ptr<IBaseStorage>> chain;
  IBaseStorage* at = storage::openStorageChain(root.get(), parts, parts.size() - 1, storage::kModeRead, false, chain);
  if (!at) {
    writeLine(stderr, u"vantoinfo: no storage " + shownName(parts[chain.size()]) + u" in " + file);
    storage::releaseStorageChain(chain);
    return kExitFailure;
  }
  int status = kExitOk;
  {
    std::unique_ptr<IBaseStream> s;
    if (storage::failed(at->OpenStream(parts.back().c_str(), storage::kModeRead, &s)) || !s) {
      writeLine(stderr, u"vantoinfo: no stream " + path + u" in " + file);
      status = kExitFailure;
    } else {
#ifdef _WIN32
      _setmode(_fileno(stdout), _O_BINARY);
#endif
      // The bytes as they are, a byte-order mark included, by the path of every stream copy. A failed write is
      // reported once, by finishOutput.
      const storage::PumpEnd end =
          storage::pumpStream(s.get(), ~std::uint64_t(0),
                              [](const unsigned char* bytes, std::size_t size) { return writeBytes(bytes, size); });
      if (end == storage::PumpEnd::ReadFailed) {
        writeLine(stderr, u"vantoinfo: cannot read the stream " + path + u" of " + file);
        status = kExitFailure;
      }
    }
  }
  storage::releaseStorageChain(chain);
  return status;
}

}  // namespace

// The reason in words: damaged, not a container, too long a name; otherwise the system's text of the error.
std::u16string whyNotOpened(const std::u16string& path) {
  // Comes first because the length alone explains the failure: 260 units are refused, 259 are the
  // most allowed.
  if (path.size() >= kMaxPathUnits)
    return u"the path is too long (" + decimalText(path.size()) + u" characters; at most " +
           decimalText(kMaxPathUnits - 1) + u" are read)";
  // Fetched before the file is opened again below, so that the code still belongs to the failed
  // open.
  std::uint32_t code = storage::LibStorage::lastError();
  if (code == platform::errorNotRegularFile()) return u"it is neither a regular file nor a folder";
  // The first bytes are consulted only when the code does not already say corrupt and the path is
  // no folder, which has no bytes to read.
  if (code != static_cast<std::uint32_t>(storage::kFileCorrupt) && !platform::isDirectory(path)) {
    switch (firstBytesOf(path)) {
      // A file with the compound signature that still did not open is described as corrupt,
      // through the system's text below. An unreadable file keeps the original code.
      case Looks::CompoundFile: code = static_cast<std::uint32_t>(storage::kFileCorrupt); break;
      case Looks::PortableDatabase: return u"the portable database file is damaged";
      case Looks::Other:
        return u"it is not a container (neither a compound file, a folder nor a portable database file)";
      case Looks::Unreadable: break;
    }
  }
  std::vector<char16_t> message(1024, 0);
  storage::formatErrorText(message.size(), message.data(), code, path.c_str());
  // The string is built up to the first zero, which the zero-filled buffer provides after a
  // shorter message.
  return message.data();
}

int containerCommand(const Arguments& args) {
  // convert, put and rm parse their own options (container_write_commands.cpp).
  if (!args.empty() && (args[0] == u"convert" || args[0] == u"put" || args[0] == u"rm"))
    return containerWriteCommand(args);
  // recover gets its arguments without its own name, whereas containerWriteCommand needs the name
  // to choose between its three commands.
  if (!args.empty() && args[0] == u"recover") return containerRecoverCommand(Arguments(args.begin() + 1, args.end()));
  // The subcommand, then options up to "--", then the operands.
  std::vector<std::u16string> operands;
  bool json = false, optionsEnded = false;
  const std::u16string sub = args.empty() ? std::u16string() : args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::u16string& a = args[i];
    if (!optionsEnded && a.size() > 1 && a[0] == u'-') {
      if (a == u"--") {
        optionsEnded = true;
      } else if (a == u"--json" && sub == u"ls") {
        json = true;
      } else {
        writeLine(stderr, u"vantoinfo: container: unknown option " + a + seeHelp(u"vantoinfo", u"container"));
        return kExitUsage;
      }
    } else {
      operands.push_back(a);
    }
  }
  // A missing or unknown subcommand and a wrong number of operands fall through both tests to the
  // usage text.
  if (sub == u"ls" && operands.size() == 1) return ls(operands[0], json);
  if (sub == u"cat" && operands.size() == 2) return cat(operands[0], operands[1]);
  write(stderr, kContainerUsage);
  return kExitUsage;
}

}  // namespace vanto::tool
