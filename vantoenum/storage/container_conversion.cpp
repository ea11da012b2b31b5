/*
 * Rebuilds a container tree in another form and holds the rules on which names each form can take.
 * convertContainer drives the work: it checks the request, opens the source, creates a new
 * container under a temporary name beside the target, copies, commits and then renames. The copy
 * is a recursion that settles the names of one storage before writing any of its elements. A
 * failed copy travels up as false with its message already written, and convertContainer then
 * removes the partial result.
 */
#include "storage/container_conversion.h"

#include <set>

#include "platform/ascii_text.h"
#include "platform/filesystem.h"
#include "storage/fs_storage.h"
#include "storage/lib_storage.h"
#include "storage/mswin_storage.h"
#include "storage/portable_records.h"
#include "storage/portable_storage.h"
#include "storage/stream_pump.h"

namespace vanto::storage {
namespace {

// Deeper trees are refused: a damaged source must not make the copy endless.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxFolderNameUnits = 255;


// Names are compared as the form compares them: portable containers and compound files ignore the case of A to
// Z (compound files ignore more, which the system then reports itself), and so do Windows folders.
bool ignoresCase(ContainerForm form) {
#ifdef _WIN32
  (void)form;
  return true;
#else
  return form != ContainerForm::Folder;
#endif
}

// The cast makes the shifts unsigned. Eight digits come out, highest first, so zero reads
// 0x00000000 and 0x80030002 keeps its leading 8.
std::u16string hex(Result r) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string out = u"0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += digits[(static_cast<std::uint32_t>(r) >> shift) & 0xF];
  return out;
}

// Works in two passes: the listing is read to its end and the names checked, then the elements are
// created. A refused name thus leaves this storage empty, though elements written earlier
// elsewhere in the tree stay. where is empty for the root, so a child's path starts with a slash.
// Nothing is committed here.
bool copyInto(IBaseStorage* source, IBaseStorage* target, ContainerForm form, const std::u16string& where, int depth,
              std::u16string* problem) {
  // The root has depth 0, so depth 64 still passes and 65 is refused.
  if (depth > kMaxDepth) {
    *problem = where + u": the tree is nested more than 64 storages deep";
    return false;
  }
  std::unique_ptr<IBaseEnumStorages> listing;
  if (failed(source->EnumElements(&listing)) || !listing) {
    *problem = (where.empty() ? u"/" : where) + u": cannot list the storage";
    return false;
  }
  struct Element {
    std::u16string name;
    bool isStream;
  };
  std::vector<Element> elements;
  std::set<std::u16string> seen;
  char16_t name[kEnumNameCapacity];
  std::uint8_t isStream = 0;
  std::uint64_t listedSize = 0;
  // Any result but kOk ends the loop, because the folder backend reports the end of its listing as
  // kFail.
  while (listing->Next(name, &isStream, &listedSize) == kOk) {
    Element e{name, isStream != 0};
    const std::u16string path = where + u"/" + e.name;
    std::u16string why = nameRefusal(form, e.name);
    if (!why.empty()) {
      *problem = path + u": " + why;
      return false;
    }
    // The set holds the folded names while elements keeps the original spelling. Where case is
    // ignored, Data and DATA both become data, and the second insert reports false.
    if (!seen.insert(ignoresCase(form) ? platform::lowerAscii(e.name) : e.name).second) {
      *problem = path + u": another element of this storage has the same name in the target form";
      return false;
    }
    elements.push_back(std::move(e));
  }
  listing.reset();
  for (const Element& e : elements) {
    const std::u16string path = where + u"/" + e.name;
    if (e.isStream) {
      std::unique_ptr<IBaseStream> from, to;
      // The size comes from the opened stream, not from listedSize, which some backends do not
      // fill in.
      std::uint64_t size = 0, written = 0;
      Result r = source->OpenStream(e.name.c_str(), kModeRead, &from);
      if (failed(r) || !from || failed(from->GetSize(&size))) {
        *problem = path + u": cannot read the stream (" + hex(r) + u")";
        return false;
      }
      r = target->CreateStream(e.name.c_str(), kModeCreateReadWrite, &to);
      if (failed(r) || !to) {
        *problem = path + u": cannot create the stream (" + hex(r) + u")";
        return false;
      }
      // The path of `container cat` too: large pieces, so that a file target is written in few large writes.
      const PumpEnd end = pumpStream(from.get(), size, [&](const unsigned char* bytes, std::size_t count) {
        // Zero until Write reports otherwise, so a write that fails without setting it counts as
        // short for any non-empty piece.
        std::uint64_t put = 0;
        to->Write(bytes, static_cast<std::uint32_t>(count), &put);
        return put >= count;
      });
      // Both ends must agree: a source that ends early leaves written below size, say 90 against
      // 100, and is refused even if the pump reports Done.
      if (end != PumpEnd::Done || failed(to->GetSize(&written)) || written != size) {
        *problem = path + u": the stream's bytes could not all be copied";
        return false;
      }
    } else {
      std::unique_ptr<IBaseStorage> from, to;
      Result r = source->OpenStorage(e.name.c_str(), kModeRead, &from);
      if (failed(r) || !from) {
        *problem = path + u": cannot open the storage (" + hex(r) + u")";
        return false;
      }
      r = target->CreateStorage(e.name.c_str(), kModeReadWrite, &to);
      if (failed(r) || !to) {
        *problem = path + u": cannot create the storage (" + hex(r) + u")";
        return false;
      }
      // from and to stay open during the descent and close before their own parents do. A nested
      // failure has already set problem, with the full path.
      if (!copyInto(from.get(), to.get(), form, path, depth + 1, problem)) return false;
    }
  }
  return true;
}

}  // namespace

// Children go first, since a directory can only be removed once it is empty. Results are not
// checked, so a path that does not exist simply passes through the removeFile branch.
void removeTree(const std::u16string& path) {
  if (!platform::isDirectory(path)) {
    platform::removeFile(path);
    return;
  }
  platform::listDirectory(path, [&](const platform::DirectoryEntry& e) {
    removeTree(path + platform::kPathSeparator + e.name);
    return true;
  });
  platform::removeDirectory(path);
}

bool canWriteForm(ContainerForm form) {
#ifdef _WIN32
  (void)form;
  return true;
#else
  // Must agree with createContainer, which answers kInvalidFunction for the same form in the same
  // builds.
  return form != ContainerForm::CompoundFile;
#endif
}

std::u16string nameRefusal(ContainerForm form, const std::u16string& name) {
  // Tested before the switch because name.back() below needs at least one unit.
  if (name.empty()) return u"an empty name";
  switch (form) {
    case ContainerForm::Portable32:
    case ContainerForm::Portable64:
      if (name.size() > portable::kMaxNameUnits) return u"a portable container holds names of at most 31 units";
      if (!portable::storableName(name)) return u"a portable container holds only names of units U+0001 to U+00FF";
      return {};
    case ContainerForm::CompoundFile:
      if (name.size() > 31) return u"a compound file holds names of at most 31 units";
      for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return u"a compound file name cannot hold / \\ : or !";
      return {};
    case ContainerForm::Folder:
      if (name == u"." || name == u"..") return u"a folder cannot hold an element named . or ..";
      if (name.size() > kMaxFolderNameUnits) return u"a folder holds names of at most 255 units";
      for (char16_t c : name) {
#ifdef _WIN32
        if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
          return u"a folder name cannot hold control characters or any of \\ / : * ? \" < > |";
#else
        if (c == 0 || c == u'/') return u"a folder name cannot hold /";
#endif
      }
#ifdef _WIN32
      if (name.back() == u'.' || name.back() == u' ') return u"a folder name cannot end in a dot or a space";
#endif
      return {};
  }
  return u"an unknown form";
}

Result createContainer(const std::u16string& path, ContainerForm form, std::unique_ptr<IBaseStorage>* storage) {
  storage->reset();
  switch (form) {
    case ContainerForm::Portable32:
    case ContainerForm::Portable64:
      return createPortableStorage(path.c_str(),
                                   form == ContainerForm::Portable32 ? PortableVariant::Offsets32
                                                                     : PortableVariant::Offsets64,
                                   2048, false, storage);
    case ContainerForm::Folder:
      // An existing folder is refused even when empty; otherwise the clean-up after a failed
      // conversion could remove something that was there before.
      if (platform::pathExists(path) || !platform::createDirectory(path)) return kFail;
      storage->reset(new IFSStorage(path, kGenericRead | kGenericWrite));
      return kOk;
    case ContainerForm::CompoundFile:
#ifdef _WIN32
      return createCompoundFile(path, storage);
#else
      return kInvalidFunction;
#endif
  }
  return kFail;
}

Result openContainerForWriting(const std::u16string& path, std::unique_ptr<IBaseStorage>* storage,
                               std::u16string* problem) {
  storage->reset();
  if (platform::isDirectory(path)) {
    storage->reset(new IFSStorage(path, kGenericRead | kGenericWrite));
    return kOk;
  }
  if (isCompoundFile(path)) {
    *problem = u"compound files are changed by converting them; put and rm take portable containers and folders";
    return kFail;
  }
  Result r = openPortableStorageForWriting(path.c_str(), true, storage);
  if (failed(r)) *problem = u"not a portable container, or it cannot be opened for writing";
  return r;
}

// Leaves Commit to the caller, as convertContainer does after a good copy.
bool copyTree(IBaseStorage* source, IBaseStorage* target, ContainerForm form, std::u16string* problem) {
  return copyInto(source, target, form, u"", 0, problem);
}

bool convertContainer(const std::u16string& source, const std::u16string& target, ContainerForm form,
                      std::u16string* problem) {
  if (!canWriteForm(form)) {
    *problem = u"compound files can only be written on Windows, through the system's structured storage";
    return false;
  }
  if (platform::pathExists(target)) {
    *problem = target + u" exists already; choose a new name";
    return false;
  }
  std::unique_ptr<IBaseStorage> from = openStorageByKind(source.c_str());
  if (!from) {
    std::vector<char16_t> message(1024, 0);
    // The error value belongs to this thread and a later failure may replace it, so it is read
    // directly after the open.
    formatErrorText(message.size(), message.data(), LibStorage::lastError(), source.c_str());
    *problem = u"cannot open " + source + u" as a container: " + message.data();
    return false;
  }
  const std::u16string partial = target + u".partial";
  // Must come before the first removeTree(partial): that call would otherwise delete something
  // this conversion did not make.
  if (platform::pathExists(partial)) {
    *problem = partial + u" is in the way (left by an earlier conversion?); remove it first";
    return false;
  }
  bool ok = false;
  {
    // The inner block closes the new container before the rename or removal below, which Windows
    // refuses for files held open without delete sharing.
    std::unique_ptr<IBaseStorage> to;
    Result r = createContainer(partial, form, &to);
    if (failed(r) || !to) {
      *problem = u"cannot create " + partial + u" (" + hex(r) + u")";
      removeTree(partial);
      return false;
    }
    ok = copyTree(from.get(), to.get(), form, problem);
    if (ok && failed(to->Commit())) {
      *problem = u"cannot commit " + partial;
      ok = false;
    }
  }
  from.reset();
  // Never over something that appeared at target meanwhile.
  if (ok && !platform::movePath(partial, target)) {
    *problem = u"cannot rename " + partial + u" to " + target;
    ok = false;
  }
  // Copy, commit and rename failures all end here, with problem set and the new container already
  // closed.
  if (!ok) removeTree(partial);
  return ok;
}

}  // namespace vanto::storage
