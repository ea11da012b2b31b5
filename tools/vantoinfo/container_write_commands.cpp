// container convert, put and rm: the commands that change or make containers.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "console_output.h"
#include "platform/file.h"
#include "storage/container_conversion.h"
#include "storage/container_tree.h"
#include "storage/lib_storage.h"
#include "storage/lib_storage.h"

namespace vanto::tool {
namespace {

using storage::ContainerForm;
using storage::IBaseStorage;
using storage::IBaseStream;

constexpr char16_t kWriteUsage[] =
    u"usage: vantoinfo container convert SOURCE TARGET --to portable32|portable64|folder|cfb\n"
    u"       vantoinfo container put FILE PATH [SOURCE]   (the stream's bytes from SOURCE, else standard input)\n"
    u"       vantoinfo container rm FILE PATH\n";

// Returns the status so that a caller can complain and leave, or record the failure, in one
// expression.
int fail(const std::u16string& text) {
  writeLine(stderr, u"vantoinfo: " + text);
  return kExitFailure;
}

int convert(const Arguments& args) {
  std::vector<std::u16string> files;
  std::u16string to;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The last --to wins. One without a value is taken as a file name, and the form then stays
    // unnamed unless an earlier --to gave it.
    if (args[i] == u"--to" && i + 1 < args.size()) {
      to = args[++i];
    } else if (args[i] == u"--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else {
      files.push_back(args[i]);
    }
  }
  ContainerForm form;
  // Emptying the list sends a missing or unknown form to the same usage error as a wrong number of
  // files. form has no value in that case and is not read.
  if (!formFromName(to, &form)) files.clear();
  if (files.size() != 2) {
    write(stderr, kWriteUsage);
    return kExitUsage;
  }
  // Asked before the source is opened, so an impossible target form costs no work.
  if (!storage::canWriteForm(form))
    return fail(u"cannot write cfb here: compound files are written only on Windows, through ole32");
  // The tool's own look at the source says why it is no container, where the library names only the system error.
  if (!storage::openStorageByKind(files[0].c_str()))
    return fail(u"convert: cannot open " + files[0] + u" as a container: " + whyNotOpened(files[0]));
  std::u16string problem;
  if (!storage::convertContainer(files[0], files[1], form, &problem)) return fail(u"convert: " + problem);
  return kExitOk;
}

// Opens the storage that holds the last part of path, creating missing storages on the way when create is set.
// The chain keeps every opened storage, to be released from the back.
IBaseStorage* walkTo(IBaseStorage* root, const std::vector<std::u16string>& parts, bool create,
                     std::vector<std::unique_ptr<IBaseStorage>>& chain) {
  // The last name is left to the caller, which creates or removes it. parts must not be empty, or
  // size() - 1 would wrap around; containerWriteCommand sees to that.
  return storage::openStorageChain(root, parts, parts.size() - 1, storage::kModeReadWrite, create, chain);
}

// Reads the whole input: the file at path, or standard input when path is empty.
bool readInput(const std::u16string& path, std::vector<unsigned char>& bytes) {
  if (path.empty()) {
#ifdef _WIN32
    // Text mode would drop carriage returns and could stop at a Ctrl-Z byte, so the stored stream
    // would differ from the input.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    unsigned char buffer[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 at the end of input as well as on an error; only ferror tells them apart.
    return !std::ferror(stdin);
  }
  platform::File file;
  std::uint64_t size = 0;
  if (!file.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting) || !file.size(&size))
    return false;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  // An empty file succeeds without a read. Fewer bytes than the size announced count as a failure,
  // so a partial input is never stored.
  return size == 0 || (file.readAt(0, bytes.data(), bytes.size(), &got) && got == bytes.size());
}

// Opens the container that command changes; kExitOk, or the exit status of the complaint written.
int openForChange(const std::u16string& command, const std::u16string& file, std::unique_ptr<IBaseStorage>* root) {
  std::u16string problem;
  // On success root owns the open container. The caller has to commit it.
  if (storage::failed(storage::openContainerForWriting(file, root, &problem)))
    return fail(command + u": " + file + u": " + problem);
  return kExitOk;
}

int put(const std::u16string& file, const std::vector<std::u16string>& parts, const std::u16string& input) {
  const std::u16string path = joinContainerPath(parts);
  std::vector<unsigned char> bytes;
  // The whole input is in memory before the container is opened, so an unreadable source leaves
  // the container untouched.
  if (!readInput(input, bytes)) return fail(u"put: cannot read " + (input.empty() ? u"standard input" : input));
  std::unique_ptr<IBaseStorage> root;
  if (int status = openForChange(u"put", file, &root); status != kExitOk) return status;
  std::vector<std::unique_ptr<IBaseStorage>> chain;
  int status = kExitOk;
  IBaseStorage* at = walkTo(root.get(), parts, true, chain);
  if (!at) {
    status = fail(u"put: cannot open or create the storages of " + path + u" in " + file);
  } else {
    // Declared in this block so that the stream is closed before its storages are released and the
    // root is committed.
    std::unique_ptr<IBaseStream> s;
    if (storage::failed(at->CreateStream(parts.back().c_str(), storage::kModeCreateReadWrite, &s)) || !s) {
      status = fail(u"put: cannot create the stream " + path + u" in " + file);
    } else {
      std::size_t done = 0;
      while (done < bytes.size()) {
        // Write takes a 32-bit count, so the data goes out in pieces of at most 1 MiB: 2,500,000
        // bytes become two of 1,048,576 and one of 402,848.
        std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        std::uint64_t written = 0;
        // A short write counts as a failure. done then stays below the total, which the test after
        // the loop picks up. Empty input skips the loop and leaves an empty stream, which is a
        // success.
        if (storage::failed(s->Write(bytes.data() + done, chunk, &written)) || written != chunk) break;
        done += chunk;
      }
      if (done != bytes.size()) status = fail(u"put: cannot write the stream " + path + u" in " + file);
    }
  }
  storage::releaseStorageChain(chain);
  // Nothing is committed after a failure: with the portable log, the container stays as it was.
  if (status == kExitOk && storage::failed(root->Commit())) status = fail(u"put: cannot commit " + file);
  return status;
}

int rm(const std::u16string& file, const std::vector<std::u16string>& parts) {
  const std::u16string path = joinContainerPath(parts);
  std::unique_ptr<IBaseStorage> root;
  if (int status = openForChange(u"rm", file, &root); status != kExitOk) return status;
  std::vector<std::unique_ptr<IBaseStorage>> chain;
  int status = kExitOk;
  IBaseStorage* at = walkTo(root.get(), parts, false, chain);
  storage::Result r = at ? at->DestroyElement(parts.back().c_str()) : storage::kFileNotFound;
  // Not every backend says kFileNotFound for a name it does not hold: the listing tells.
  if (storage::failed(r) && r != storage::kFileNotFound && !storage::holdsElement(at, parts.back()))
    r = storage::kFileNotFound;
  if (storage::failed(r))
    status = fail(u"rm: " + path + (r == storage::kFileNotFound ? u" is not in " : u" cannot be removed from ") + file);
  storage::releaseStorageChain(chain);
  if (status == kExitOk && storage::failed(root->Commit())) status = fail(u"rm: cannot commit " + file);
  return status;
}

}  // namespace

// Names must match exactly, in lower case. *form is written only when the result is true.
bool formFromName(const std::u16string& name, storage::ContainerForm* form) {
  if (name == u"portable32") *form = ContainerForm::Portable32;
  else if (name == u"portable64") *form = ContainerForm::Portable64;
  else if (name == u"folder") *form = ContainerForm::Folder;
  else if (name == u"cfb") *form = ContainerForm::CompoundFile;
  else return false;
  return true;
}

// /a//b\c/ gives a, b, c. A path of separators alone gives an empty list, which callers treat as a
// wrong command line.
std::vector<std::u16string> splitContainerPath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : path) {
    if (c == u'/' || c == u'\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // The last name has no separator behind it to trigger the push in the loop.
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::u16string joinContainerPath(const std::vector<std::u16string>& parts) {
  std::u16string path;
  // The slash goes in only once path holds something, so the result has none in front. put and rm
  // use it in messages, not for lookups.
  for (const std::u16string& p : parts) path += (path.empty() ? u"" : u"/") + p;
  return path;
}

int containerWriteCommand(const Arguments& given) {
  if (!given.empty() && given[0] == u"convert") return convert(Arguments(given.begin() + 1, given.end()));
  // put and rm take no options; a "--" before the operands only ends them (for a name that begins with a dash).
  Arguments args = given;
  // Only a "--" directly after the command name is dropped: rm -- -a b becomes rm -a b, with -a as
  // the file.
  if (args.size() > 1 && args[1] == u"--") args.erase(args.begin() + 1);
  std::vector<std::u16string> parts;
  if (args.size() >= 3) parts = splitContainerPath(args[2]);
  // With three words the source is the empty string, which readInput takes as standard input.
  // Empty parts, from a missing or nameless path, lead to the usage text.
  if ((args.size() == 3 || args.size() == 4) && args[0] == u"put" && !parts.empty())
    return put(args[1], parts, args.size() == 4 ? args[3] : std::u16string());
  if (args.size() == 3 && args[0] == u"rm" && !parts.empty()) return rm(args[1], parts);
  write(stderr, kWriteUsage);
  return kExitUsage;
}

}  // namespace vanto::tool
