// Containers of every form (compound file, folder tree, portable database file of either variant) as objects in
// the manner of olefile, and the writing of portable containers and folders.
//
// Invariants: root_ is null once the container is closed; every stream handed out is listed in streams_ and is
// released (with the storages above it) before the root, as the storage library requires; a handle whose stream
// was released fails with Error. One lock per container serialises its calls and those of its streams, which
// share its file.
#include "container.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "byte_arguments.h"
#include "commands.h"
#include "engine_call.h"
#include "errors.h"
#include "filedb/structure_check.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "slot_calls.h"
#include "storage/container_conversion.h"
#include "storage/container_tree.h"
#include "storage/lib_storage.h"
#include "storage/mswin_storage.h"
#include "storage/portable_storage.h"

namespace vanto::python {
namespace {

namespace py = pybind11;
using namespace pybind11::literals;
using storage::IBaseStorage;
using storage::IBaseStream;
using storage::Result;

// The storage library reads paths of fewer units only.
constexpr std::size_t kMaxPathUnits = 260;
// Bytes per call of a stream's Read and Write, whose counts are 32 bits.
constexpr std::uint32_t kChunk = 1u << 30;

// These names are what Python sees and what Container keeps in form_. formNamed turns them back,
// so the two functions and formOf must agree on the spelling.
const char* formName(storage::ContainerForm form) {
  switch (form) {
    case storage::ContainerForm::Portable32: return "portable32";
    case storage::ContainerForm::Portable64: return "portable64";
    case storage::ContainerForm::Folder: return "folder";
    case storage::ContainerForm::CompoundFile: return "compound";
  }
  return "";
}

// The match is exact and case-sensitive; any other text raises ValueError.
storage::ContainerForm formNamed(const std::string& name) {
  if (name == "portable32") return storage::ContainerForm::Portable32;
  if (name == "portable64") return storage::ContainerForm::Portable64;
  if (name == "folder") return storage::ContainerForm::Folder;
  if (name == "compound") return storage::ContainerForm::CompoundFile;
  raiseBuiltin(PyExc_ValueError,
               "form must be 'compound', 'folder', 'portable32' or 'portable64', not '" + name + "'");
}

// create and convert call this before they look at any path, so an unsupported form fails without
// touching the file system.
void requireWritableForm(storage::ContainerForm form) {
  if (!storage::canWriteForm(form))
    raiseBuiltin(PyExc_NotImplementedError, "compound files are written only on Windows, through ole32");
}

// Always eight digits, so that a negative result reads as the usual code: -1 becomes 0xFFFFFFFF.
std::string hexCode(Result r) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(r));
  return text;
}

// The last argument marks the error as damage, which only kFileCorrupt does here; other results
// raise the plain Error.
[[noreturn]] void raiseStorage(const std::string& what, Result r) {
  raiseError(what + " (" + hexCode(r) + ")", static_cast<std::uint32_t>(r), r == storage::kFileCorrupt);
}

// Why the path is no container the facade can open: missing or refused paths as Python's OSErrors, damaged and
// foreign files as DamagedFileError, the rest as Error with the library's text.
[[noreturn]] void raiseNotOpened(const std::u16string& path, py::handle shown, std::uint32_t code) {
  const std::string text = platform::toUtf8(path);
  // The order of the checks matters: each rules out one cause, so that the final message is
  // reached only when nothing more specific fits. A path of 259 units passes this first test, one
  // of 260 does not.
  if (path.size() >= kMaxPathUnits)
    raiseError("the path is too long (" + std::to_string(path.size()) + " characters; at most " +
                   std::to_string(kMaxPathUnits - 1) + " are read): " + text,
               code);
  if (!platform::pathExists(path)) {
    const platform::ErrorCode why = platform::lastError();
    // Of the reasons why the path cannot be seen, only a denied access is kept; all others are
    // reported as a missing file.
    raiseIfSystemRefused(why == platform::errorAccessDenied() ? why : platform::errorFileNotFound(), shown);
  }
  if (!platform::canOpenForReading(path)) raiseIfSystemRefused(platform::lastError(), shown);
  if (code == platform::errorNotRegularFile())
    raiseError(text + " is neither a regular file nor a folder", code);
  // Either the library reported the damage itself, or the file is recognised as a compound file
  // and yet did not open.
  if (code == static_cast<std::uint32_t>(storage::kFileCorrupt) || storage::isCompoundFile(path))
    raiseError("the compound file " + text + " is damaged", static_cast<std::uint32_t>(storage::kFileCorrupt), true);
  if (filedb::offsetBitsOfFile(path) != 0) raiseError("the portable database file " + text + " is damaged", code, true);
  raiseError(text + " is not a container (neither a compound file, a folder nor a portable database file)", code,
             true);
}

// A path inside a container: "A/B/C" (also with \) or a list of names.
std::vector<std::u16string> elementPath(py::handle path) {
  // Only a str is split at separators. The names of a list are taken as they stand, and an empty
  // list or tuple gives no parts, which resolve takes as the root.
  if (PyUnicode_Check(path.ptr())) return tool::splitContainerPath(unitsOf(path, "path"));
  if (!PyList_Check(path.ptr()) && !PyTuple_Check(path.ptr()))
    raiseBuiltin(PyExc_TypeError, std::string("path must be str or a list of str, not ") + Py_TYPE(path.ptr())->tp_name);
  std::vector<std::u16string> parts;
  for (py::handle name : path) {
    parts.push_back(unitsOf(name, "names of a path"));
    if (parts.back().empty()) raiseBuiltin(PyExc_ValueError, "empty name in a path");
  }
  return parts;
}

// An open stream with the storages that lead to it. A ContainerStream shares ownership of it,
// while the container keeps a weak reference through which it can call release. After that stream
// is null, which tells the ContainerStream that it is closed.
struct OpenStream {
  std::vector<std::unique_ptr<IBaseStorage>> chain;
  std::unique_ptr<IBaseStream> stream;

  void release() {
    stream.reset();
    storage::releaseStorageChain(chain);
  }
};

// What a path names, with the storages opened on the way (released by the destructor, before the root).
struct Resolved {
  // Missing is the starting value, so resolve can simply return when it finds nothing.
  enum Kind { Missing, Stream, Storage, Damaged } kind = Missing;
  OpenStream opened;
  IBaseStorage* storage = nullptr;  // the element itself when it is a storage
  std::unique_ptr<IBaseStorage> last;
  ~Resolved() {
    // From the deepest element upwards: the stream or storage that was found, then the storages it
    // was opened from.
    opened.stream.reset();
    last.reset();
    storage::releaseStorageChain(opened.chain);
  }
};

class ContainerStream;

// Its methods share one pattern. Python arguments are converted first; an EngineCall then holds
// the lock while the storages are used without the GIL; and the GIL is taken back, by reacquire or
// by the end of the EngineCall, before Python objects are made or errors raised. root() is the
// exception and takes the GIL for itself.
class Container {
 public:
  Container(std::unique_ptr<IBaseStorage> root, std::string form, py::object path, bool writable)
      : root_(std::move(root)), form_(std::move(form)), path_(std::move(path)), writable_(writable) {}
  ~Container() { releaseAll(); }

  static std::unique_ptr<Container> open(py::handle pathObject, bool writable) {
    // Everything that needs Python objects is done before the GIL is released below.
    py::object shown = shownPath(pathObject);
    const std::u16string path = pathArgument(pathObject);
    std::unique_ptr<IBaseStorage> root;
    std::u16string problem;
    Result r = storage::kOk;
    std::uint32_t code = 0;
    {
      py::gil_scoped_release nogil;
      if (writable) {
        // A missing path or a compound file is not even tried for writing: r becomes kFail, and
        // the code after the block finds out which of them it was and raises accordingly.
        if (platform::pathExists(path) && !storage::isCompoundFile(path))
          r = storage::openContainerForWriting(path, &root, &problem);
        else
          r = storage::kFail;
      } else {
        root = storage::openStorageByKind(path.c_str());
      }
      // Fetched right after the attempt, before further storage calls can replace it.
      code = storage::LibStorage::lastError();
    }
    if (writable && (storage::failed(r) || !root)) {
      if (platform::pathExists(path) && storage::isCompoundFile(path))
        raiseError("compound files are changed by converting them; portable containers and folders are opened "
                   "for writing",
                   static_cast<std::uint32_t>(storage::kAccessDenied));
      raiseNotOpened(path, shown, code);
    }
    if (!root) raiseNotOpened(path, shown, code);
    return std::make_unique<Container>(std::move(root), formOf(path, root.get()), shown, writable);
  }

  static std::unique_ptr<Container> create(py::handle pathObject, const std::string& formText) {
    const storage::ContainerForm form = formNamed(formText);
    requireWritableForm(form);
    py::object shown = shownPath(pathObject);
    const std::u16string path = pathArgument(pathObject);
    // An existing file or folder is refused, never replaced.
    if (platform::pathExists(path)) raiseFileExists(shown);
    std::unique_ptr<IBaseStorage> root;
    Result r;
    platform::ErrorCode system = 0;
    {
      py::gil_scoped_release nogil;
      r = storage::createContainer(path, form, &root);
      // The system's error is saved at once, as taking the GIL back may run other code that
      // changes it.
      system = platform::lastError();
    }
    if (storage::failed(r) || !root) {
      // If the system refused, this raises the matching OSError; otherwise it returns and the
      // library's own result is reported.
      raiseIfSystemRefused(system, shown);
      raiseStorage("cannot create " + platform::toUtf8(path), r);
    }
    return std::make_unique<Container>(std::move(root), formName(form), shown, true);
  }

  [[noreturn]] static void raiseFileExists(py::handle shown) {
    // The errno, text and path become the exception's errno, strerror and filename, as with
    // Python's own file functions.
    py::object error = py::reinterpret_borrow<py::object>(PyExc_FileExistsError)(EEXIST, "File exists", shown);
    PyErr_SetObject(PyExc_FileExistsError, error.ptr());
    throw py::error_already_set();
  }

  // Every element as (names, is_stream, size or None), in the order the storages enumerate them.
  py::list walk() {
    // The tree is first collected into plain C++ values under the lock; the Python lists are built
    // afterwards, with the GIL held and the lock free.
    std::vector<storage::ContainerElement> elements;
    {
      EngineCall call(mutex_);
      elements = storage::listContainerTree(root());
    }
    py::list out;
    for (const storage::ContainerElement& e : elements) {
      py::list names;
      for (const std::u16string& n : e.path) names.append(textOf(n));
      out.append(py::make_tuple(names, e.stream, e.sized ? py::object(py::int_(e.size)) : py::object(py::none())));
    }
    return out;
  }

  py::object typeOf(py::handle path) {
    const std::vector<std::u16string> parts = elementPath(path);
    Resolved::Kind kind;
    {
      EngineCall call(mutex_);
      // Lives only inside this block, so whatever it opened is released under the lock; just the
      // kind leaves the block.
      Resolved r;
      resolve(parts, r);
      kind = r.kind;
    }
    // A damaged element raises instead of counting as missing, and so exists(), which relies on
    // this method, raises as well.
    requireSound(kind, path);
    if (kind == Resolved::Stream) return py::str("stream");
    if (kind == Resolved::Storage) return py::str("storage");
    return py::none();
  }

  std::uint64_t sizeOf(py::handle path) {
    const std::vector<std::u16string> parts = elementPath(path);
    EngineCall call(mutex_);
    // Declared after call and therefore destroyed before it: the stream and its storages are
    // released while the lock is still held. read and openStream rely on the same order.
    Resolved r;
    std::uint64_t size = 0;
    if (!openSized(parts, path, PyExc_TypeError, call, r, &size))
      raiseError("the size of the stream is not known", static_cast<std::uint32_t>(storage::kFail));
    return size;
  }

  py::bytes read(py::handle path) {
    const std::vector<std::u16string> parts = elementPath(path);
    EngineCall call(mutex_);
    Resolved r;
    std::uint64_t size = 0;
    openSized(parts, path, PyExc_IsADirectoryError, call, r, &size);
    return readRest(r.opened.stream.get(), size, "cannot read the stream");
  }

  // Reads up to size bytes from where stream stands into a new bytes object, with the GIL released. Called
  // with the GIL and the lock held.
  py::bytes readRest(IBaseStream* stream, std::uint64_t size, const char* what) {
    // The object is allocated at the full size and filled in place, which saves a copy. No other
    // code has seen it yet, so it may be written without the GIL.
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (!bytes) throw py::error_already_set();  // MemoryError for a size no memory holds
    // Owns the new object for as long as an error can still be raised, so that a failed read frees
    // it.
    py::object result = py::reinterpret_steal<py::object>(bytes);
    std::uint64_t done = 0;
    Result failure = storage::kOk;
    {
      py::gil_scoped_release nogil;
      char* at = PyBytes_AS_STRING(bytes);
      while (done < size) {
        std::uint64_t got = 0;
        // A stream of 2.5 GiB takes at least three calls, for 1, 1 and 0.5 GiB. A call may return
        // fewer bytes than asked for; the loop then continues from done.
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, kChunk));
        Result rr = stream->Read(at + done, count, &got);
        if (storage::failed(rr)) {
          failure = rr;
          break;
        }
        // The stream ended before size bytes; the result is cut to what was read.
        if (got == 0) break;
        done += got;
      }
    }
    if (storage::failed(failure)) raiseStorage(what, failure);
    if (done != size && _PyBytes_Resize(&bytes, static_cast<Py_ssize_t>(done)) != 0) {
      // When resizing fails, Python has already freed the object, so result must give up its
      // pointer without dropping a reference.
      result.release();
      throw py::error_already_set();
    }
    // Resizing may have moved the object. The ownership therefore passes from result to the
    // pointer in bytes, which is the current one.
    result.release();
    return py::reinterpret_steal<py::bytes>(bytes);
  }

  void write(py::handle path, py::handle data) {
    // Made before the lock is taken and destroyed after change has returned, so the caller's
    // memory stays in place while the body copies from it without the GIL.
    ByteArgument bytes(data, "data");
    change(path, [&](const std::vector<std::u16string>& parts, StorageChain& chain) -> Failure {
      // Opens all names but the last and creates the missing ones: for "A/B/C" these are A and B,
      // and C is then created as the stream.
      IBaseStorage* at = storage::openStorageChain(root(), parts, parts.size() - 1, storage::kModeReadWrite, true, chain);
      if (!at) return {storage::kFail, "cannot open or create the storages of " + shownParts(parts) + refusal(parts)};
      std::unique_ptr<IBaseStream> s;
      Result r = at->CreateStream(parts.back().c_str(), storage::kModeCreateReadWrite, &s);
      // Empty data skips the loop and leaves an empty stream. Longer data goes out in pieces of at
      // most kChunk bytes.
      for (std::size_t done = 0; storage::succeeded(r) && s && done < bytes.size();) {
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, kChunk));
        std::uint64_t written = 0;
        r = s->Write(bytes.data() + done, count, &written);
        // A call that succeeds but stores fewer bytes than asked for counts as a failure, so a
        // truncated stream is not taken for a complete one.
        if (storage::succeeded(r) && written != count) r = storage::kFail;
        done += count;
      }
      // The text is built in either case, but change uses it only when r is a failure. The stream
      // s closes on leaving the body, before change releases the storages above it.
      return {r, "cannot write the stream " + shownParts(parts) + refusal(parts)};
    });
  }

  void makedirs(py::handle path) {
    change(path, [&](const std::vector<std::u16string>& parts, StorageChain& chain) -> Failure {
      // All names are opened as storages here, the last one included. Those that exist are just
      // opened, so repeating the call succeeds.
      if (storage::openStorageChain(root(), parts, parts.size(), storage::kModeReadWrite, true, chain)) return {};
      return {storage::kFail, "cannot open or create the storage " + shownParts(parts) + refusal(parts)};
    });
  }

  void remove(py::handle path) {
    change(path, [&](const std::vector<std::u16string>& parts, StorageChain& chain) -> Failure {
      {
        // Backends differ in what a removal of a missing element returns: look first.
        Resolved r;
        // The inner block ends before the removal, so the element is no longer held open when
        // DestroyElement is called.
        resolve(parts, r);
        // Needs no text, because change turns kFileNotFound into a KeyError for the path.
        if (r.kind == Resolved::Missing) return {storage::kFileNotFound, ""};
      }
      IBaseStorage* at = storage::openStorageChain(root(), parts, parts.size() - 1, storage::kModeReadWrite, false, chain);
      return {at ? at->DestroyElement(parts.back().c_str()) : storage::kFileNotFound, "cannot remove " + shownParts(parts)};
    });
  }

  void commit() {
    EngineCall call(mutex_);
    requireWritable(call);
    const Result r = root()->Commit();
    // Raising needs the GIL, so it is taken back before the result is judged.
    call.reacquire();
    if (storage::failed(r)) raiseStorage("cannot commit the container", r);
  }

  // Commits the changes of a writable container (unless discard) and closes; its streams fail from then on.
  void close(bool discard) {
    Result r = storage::kOk;
    {
      EngineCall call(mutex_);
      // A second close finds no root and returns without an error.
      if (!root_) return;
      // The result is only noted here. The streams and the root are released even if the commit
      // failed, and the error is raised once the container is closed.
      if (writable_) r = discard ? root_->Revert() : root_->Commit();
      releaseAll();
    }
    if (!discard && storage::failed(r)) raiseStorage("cannot commit the container", r);
  }

  bool exit(py::handle type) {
    // An exception in the with block arrives as a type other than None: the changes are then
    // reverted instead of committed. Returning false lets that exception go on to the caller.
    close(!type.is_none());
    return false;
  }

  std::shared_ptr<OpenStream> openStream(py::handle path, std::uint64_t* size) {
    const std::vector<std::u16string> parts = elementPath(path);
    EngineCall call(mutex_);
    Resolved r;
    openSized(parts, path, PyExc_IsADirectoryError, call, r, size);
    // Moving leaves r.opened empty, so the destructor of r has nothing of the stream left to
    // release.
    auto opened = std::make_shared<OpenStream>(std::move(r.opened));
    // Entries of streams that are gone are swept out at each opening, so the list does not grow
    // with every stream ever opened.
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(), [](auto& w) { return w.expired(); }),
                   streams_.end());
    streams_.push_back(opened);
    return opened;
  }

  void requireOpen() {
    EngineCall call(mutex_);
    root();
  }
  const std::string& form() const { return form_; }
  py::object path() const { return path_; }
  bool writable() const { return writable_; }
  bool closed() {
    // The lock is needed because another thread may be inside close() and changing root_.
    EngineCall call(mutex_);
    return !root_;
  }

  std::mutex mutex_;

  // The root of an open container; raises Error once it is closed. Called inside an EngineCall.
  IBaseStorage* root() {
    if (!root_) {
      // The caller runs without the GIL, but making a Python error needs it. It is held just for
      // that and given back before the exception leaves, so that the thread is again as the
      // EngineCall left it.
      PyGILState_STATE held = PyGILState_Ensure();
      try {
        raiseError("the container is closed", static_cast<std::uint32_t>(storage::kAccessDenied));
      } catch (...) {
        PyGILState_Release(held);
        throw;
      }
    }
    return root_.get();
  }

 private:
  static std::string formOf(const std::u16string& path, IBaseStorage* root) {
    // The order decides: a folder is known by its path and a portable file by its storage type,
    // and what remains is a compound file.
    if (platform::isDirectory(path)) return "folder";
    if (dynamic_cast<storage::IPortableStorage*>(root)) return root->HasLargeOffsets() ? "portable64" : "portable32";
    return "compound";
  }

  static std::string shownParts(const std::vector<std::u16string>& parts) {
    return platform::toUtf8(tool::joinContainerPath(parts));
  }

  using StorageChain = std::vector<std::unique_ptr<IBaseStorage>>;
  // Default values mean success, so a body that has nothing to report returns {}.
  struct Failure {
    Result result = storage::kOk;
    std::string text;  // what failed, when result is a failure
  };

  // The frame of every change: a path of at least one name, the lock, a container open for writing, and the
  // storages that body opens on the way, released before the GIL is taken back. A missing element raises
  // KeyError, any other failure Error.
  template <class F>
  void change(py::handle path, F&& body) {
    const std::vector<std::u16string> parts = elementPath(path);
    // Must come before the bodies run, because they compute parts.size() - 1, which would wrap
    // around for an empty path.
    requireNamed(parts);
    EngineCall call(mutex_);
    requireWritable(call);
    Failure failure;
    {
      StorageChain chain;
      // The body hands its failure back as a value instead of raising it, so that the storages it
      // opened can be released first.
      failure = body(parts, chain);
      storage::releaseStorageChain(chain);
    }
    call.reacquire();
    if (failure.result == storage::kFileNotFound) raiseKeyError(path);
    if (storage::failed(failure.result)) raiseStorage(failure.text, failure.result);
  }

  // Why the form cannot hold a name of the path, as ": reason", or nothing.
  std::string refusal(const std::vector<std::u16string>& parts) const {
    for (const std::u16string& name : parts) {
      // The form was stored as text and is turned back here. Only the first name that is refused
      // is explained.
      const std::u16string why = storage::nameRefusal(formNamed(form_), name);
      if (!why.empty()) return ": " + platform::toUtf8(why);
    }
    return "";
  }

  static void requireNamed(const std::vector<std::u16string>& parts) {
    if (parts.empty()) raiseBuiltin(PyExc_ValueError, "the path names no element");
  }

  void requireWritable(EngineCall& call) {
    // Comes first so that a closed container is reported as closed, even when it was also
    // read-only.
    root();
    if (!writable_) {
      call.reacquire();
      raiseError("the container is open for reading only", static_cast<std::uint32_t>(storage::kAccessDenied));
    }
  }

  // Separates damage from absence: the container lists the element but it does not open, which a
  // KeyError would hide.
  static void requireSound(Resolved::Kind kind, py::handle path) {
    if (kind == Resolved::Damaged)
      raiseError("the container names " + py::str(path).cast<std::string>() + " but it cannot be opened: the "
                 "container is damaged", static_cast<std::uint32_t>(storage::kFileCorrupt), true);
  }

  // storageError lets each caller choose the exception for a storage: sizeOf passes TypeError,
  // read and openStream pass IsADirectoryError.
  static void requireStream(Resolved::Kind kind, py::handle path, PyObject* storageError) {
    requireSound(kind, path);
    if (kind == Resolved::Missing) raiseKeyError(path);
    if (kind == Resolved::Storage) {
      py::object shown = py::str(path);
      raiseBuiltin(storageError, "not a stream but a storage: " + shown.cast<std::string>());
    }
  }

  // Opens the stream that parts names into r and asks its size, then takes the GIL back (keeping the lock);
  // raises KeyError when it is missing and storageError when it is a storage. False when the backend cannot tell
  // the size.
  bool openSized(const std::vector<std::u16string>& parts, py::handle path, PyObject* storageError, EngineCall& call,
                 Resolved& r, std::uint64_t* size) {
    resolve(parts, r);
    // The size is asked while the GIL is still released; the checks that may raise follow after
    // reacquire.
    const bool sized = r.kind == Resolved::Stream && storage::succeeded(r.opened.stream->GetSize(size));
    call.reacquire();
    requireStream(r.kind, path, storageError);
    return sized;
  }

  // Opens what parts names. Called inside an EngineCall.
  void resolve(const std::vector<std::u16string>& parts, Resolved& r) {
    IBaseStorage* top = root();
    // An empty path names the root, which the container itself owns; r only points to it.
    if (parts.empty()) {
      r.kind = Resolved::Storage;
      r.storage = top;
      return;
    }
    // Opens the parents without creating any. If one of them cannot be opened, kind stays Missing.
    IBaseStorage* at = storage::openStorageChain(top, parts, parts.size() - 1, storage::kModeRead, false, r.opened.chain);
    if (!at) return;
    const char16_t* name = parts.back().c_str();
    // The kind of an element is found by trying: first as a stream, then as a storage. Both
    // results are kept, since together they tell a missing element from a damaged one.
    const Result asStream = at->OpenStream(name, storage::kModeRead, &r.opened.stream);
    if (storage::succeeded(asStream) && r.opened.stream) {
      r.kind = Resolved::Stream;
      return;
    }
    const Result asStorage = at->OpenStorage(name, storage::kModeRead, &r.last);
    if (storage::succeeded(asStorage) && r.last) {
      r.kind = Resolved::Storage;
      r.storage = r.last.get();
    } else if (form_ != "folder" && asStream != storage::kFileNotFound && asStorage != storage::kFileNotFound) {
      // The container's directory names the element, yet it opens as neither kind: its records are damaged.
      // (Folders tell no missing name from a refusal.)
      r.kind = Resolved::Damaged;
    }
  }

  // Streams first (each with the storages above it), then the root.
  void releaseAll() {
    for (auto& weak : streams_)
      if (auto s = weak.lock()) s->release();
    streams_.clear();
    root_.reset();
  }

  std::unique_ptr<IBaseStorage> root_;
  std::vector<std::weak_ptr<OpenStream>> streams_;
  std::string form_;
  py::object path_;
  bool writable_;
};

// The native side of vantoenum.ContainerStream: one open stream, which keeps its container alive.
class ContainerStream {
 public:
  ContainerStream(py::object owner, Container& container, std::shared_ptr<OpenStream> opened, std::uint64_t size)
      : owner_(std::move(owner)), container_(container), opened_(std::move(opened)), size_(size) {}
  // Releasing a stream touches the backend that the container's other calls use: under the container's lock.
  ~ContainerStream() {
    // The lock lies inside the Container. call ends with this body, before the member owner_ lets
    // go of the Container, so the lock is still there to be freed.
    EngineCall call(container_.mutex_);
    opened_.reset();
  }
  // The object moved from keeps its reference to the container but no stream; its destructor then
  // only takes and frees the lock.
  ContainerStream(ContainerStream&&) = default;

  std::size_t readinto(py::buffer target) {
    Py_buffer view;
    // Asks for writable memory in one piece and keeps it exported, so that it cannot be resized
    // while the read runs without the GIL.
    if (PyObject_GetBuffer(target.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0)
      throw py::error_already_set();
    std::uint64_t done = 0;
    Result failure = storage::kOk;
    {
      EngineCall call(container_.mutex_);
      IBaseStream* s = stream();
      if (!s) {
        // Releasing the view and raising both need the GIL, so it is taken back first.
        call.reacquire();
        PyBuffer_Release(&view);
        closedError();
      }
      // After a seek past the end nothing is wanted, so the call returns 0, which Python takes as
      // the end of the file.
      const std::uint64_t want = beyond_ ? 0 : static_cast<std::uint64_t>(view.len);
      while (done < want) {
        std::uint64_t got = 0;
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(want - done, kChunk));
        Result r = s->Read(static_cast<char*>(view.buf) + done, count, &got);
        if (storage::failed(r)) {
          failure = r;
          break;
        }
        if (got == 0) break;
        done += got;
      }
    }
    // Given back before any error is raised, so that a failed read does not leave the caller's
    // buffer locked.
    PyBuffer_Release(&view);
    if (storage::failed(failure)) raiseStorage("cannot read the stream", failure);
    return static_cast<std::size_t>(done);
  }

  py::bytes readall() {
    EngineCall call(container_.mutex_);
    std::uint64_t at = 0;
    IBaseStream* s = openStream(call, &at);
    // At position 40 of 100 bytes this asks for 60. At or past the end it asks for 0 and gives
    // empty bytes; the comparison keeps the unsigned subtraction from wrapping.
    return container_.readRest(s, !beyond_ && at < size_ ? size_ - at : 0, "cannot read the stream");
  }

  std::uint64_t seek(std::int64_t offset, int whence) {
    if (whence < 0 || whence > 2) raiseBuiltin(PyExc_ValueError, "whence must be 0, 1 or 2");
    EngineCall call(container_.mutex_);
    IBaseStream* s = stream();
    std::uint64_t now = 0, position = 0;
    bool negative = false;
    Result r = storage::kFail;
    if (s && storage::succeeded(s->Tell(&now))) {
      // The backend itself stands at the end then, so a relative seek must count from the
      // remembered position instead.
      if (beyond_) now = beyond_;
      const std::int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<std::int64_t>(now)
                                                              : static_cast<std::int64_t>(size_);
      const std::int64_t target = base + offset;
      negative = target < 0;
      // Backends refuse positions past the end; a file object allows them (reads there give nothing).
      const std::uint64_t inside = std::min<std::uint64_t>(static_cast<std::uint64_t>(target), size_);
      // With 100 bytes, seek(20, 2) has the target 120: the backend goes to 100, beyond_ becomes
      // 120 and 120 is returned. A following seek(-30, 1) counts from 120, reaches 90 and clears
      // beyond_.
      if (!negative) r = s->Seek(static_cast<std::int64_t>(inside), storage::kSeekSet);
      if (storage::succeeded(r)) r = s->Tell(&position);
      if (storage::succeeded(r) && static_cast<std::uint64_t>(target) > size_) {
        beyond_ = static_cast<std::uint64_t>(target);
        position = beyond_;
      } else {
        beyond_ = 0;
      }
    }
    call.reacquire();
    // The order matters: for a closed stream and for a negative target r is still kFail, so these
    // two must be told apart before the general storage error.
    if (!s) closedError();
    if (negative) raiseBuiltin(PyExc_ValueError, "negative seek position");
    if (storage::failed(r)) raiseStorage("cannot seek in the stream", r);
    return position;
  }

  std::uint64_t tell() {
    EngineCall call(container_.mutex_);
    std::uint64_t now = 0;
    openStream(call, &now);
    // After a seek past the end the backend only knows the end of the stream, so the remembered
    // position is reported.
    return beyond_ ? beyond_ : now;
  }

  void close() {
    EngineCall call(container_.mutex_);
    // release closes the stream before its storages. If the container has already done this there
    // is nothing left to release, and a second close finds opened_ null.
    if (opened_) opened_->release();
    opened_.reset();
  }

  std::uint64_t size() const { return size_; }

 private:
  // Null in two cases: this handle was closed, or the container was closed and released the stream
  // underneath it.
  IBaseStream* stream() const { return opened_ ? opened_->stream.get() : nullptr; }
  // The open stream and where it stands, with the GIL taken back (the lock kept); raises Error once it is closed.
  IBaseStream* openStream(EngineCall& call, std::uint64_t* position) {
    IBaseStream* s = stream();
    if (s) s->Tell(position);
    call.reacquire();
    if (!s) closedError();
    return s;
  }
  [[noreturn]] static void closedError() {
    raiseError("the stream or its container is closed", static_cast<std::uint32_t>(storage::kAccessDenied));
  }

  py::object owner_;  // the Container: its root must outlive the stream
  Container& container_;
  std::shared_ptr<OpenStream> opened_;
  // Taken once, when the stream was opened; seeks from the end, readall and the limit for beyond_
  // all use this value.
  std::uint64_t size_;
  std::uint64_t beyond_ = 0;  // the position after a seek past the end, else 0
};

// Works on paths alone, without a Container and so without its lock. An existing target is refused
// before the source is looked at.
void convert(py::handle sourceObject, py::handle targetObject, const std::string& to) {
  const storage::ContainerForm form = formNamed(to);
  requireWritableForm(form);
  py::object shownSource = shownPath(sourceObject), shownTarget = shownPath(targetObject);
  const std::u16string source = pathArgument(sourceObject), target = pathArgument(targetObject);
  if (platform::pathExists(target)) Container::raiseFileExists(shownTarget);
  if (!platform::pathExists(source)) raiseNotOpened(source, shownSource, 0);
  std::u16string problem;
  bool ok;
  {
    py::gil_scoped_release nogil;
    ok = storage::convertContainer(source, target, form, &problem);
  }
  if (!ok) {
    // A source that cannot be read at all is explained by raiseNotOpened, as when opening it;
    // other failures carry the text that the conversion gave.
    if (!platform::canOpenForReading(source) && !platform::isDirectory(source))
      raiseNotOpened(source, shownSource, storage::LibStorage::lastError());
    raiseError(platform::toUtf8(problem), storage::LibStorage::lastError());
  }
}

}  // namespace

void registerContainers(py::module_& m) {
  py::class_<Container>(m, "Container", R"doc(A container: a compound file, a folder tree or a portable database file.

Made by open_container() or create_container(). Paths inside it are "A/B/C" or ["A", "B", "C"]; a missing
element raises KeyError. Each call releases the GIL while the file is read; one object serialises its calls.
)doc")
      .def_property_readonly("form", checked(&Container::form),
                             "\"compound\", \"folder\", \"portable32\" or \"portable64\".")
      .def_property_readonly("path", checked(&Container::path), "The path the container was opened with.")
      .def_property_readonly("writable", checked(&Container::writable), "True when opened or created for writing.")
      .def_property_readonly("closed", checked(&Container::closed), "True once close() has been called.")
      .def("_walk", checked(&Container::walk))
      .def("get_type", checked(&Container::typeOf), "path"_a,
           "\"stream\" or \"storage\" for what path names (the root is a storage), None when it is missing.")
      .def("exists", [](py::handle self, py::handle path) { return !selfOf<Container>(self).typeOf(path).is_none(); }, "path"_a,
           "True when path names a stream or a storage.")
      .def("get_size", checked(&Container::sizeOf), "path"_a, "The size of a stream in bytes (TypeError for a storage).")
      .def("read", checked(&Container::read), "path"_a, "The whole stream as bytes.")
      .def("_open", [](py::object self, py::handle path) {
        // self is taken as an object and passed on, so that the stream can hold a reference to its
        // Python container.
        Container& c = selfOf<Container>(self);
        std::uint64_t size = 0;
        auto opened = c.openStream(path, &size);
        return ContainerStream(self, c, std::move(opened), size);
      })
      .def("write", checked(&Container::write), "path"_a, "data"_a,
           "Writes a stream (replacing one of that name), creating the storages on the way.")
      .def("makedirs", checked(&Container::makedirs), "path"_a, "Creates the storages of path that are missing.")
      .def("remove", checked(&Container::remove), "path"_a, "Removes a stream, or a storage with everything in it.")
      .def("commit", checked(&Container::commit), "Makes the changes so far durable (a portable container's log is applied).")
      .def("close", [](py::handle self) { selfOf<Container>(self).close(false); },
           "Commits a writable container's changes and closes; its streams fail from then on. Closing twice "
           "is harmless.")
      .def("__enter__", [](py::object self) {
        // Entering a container that is already closed raises Error here, before the body of the
        // with statement runs.
        selfOf<Container>(self).requireOpen();
        return self;
      })
      .def("__exit__", [](py::handle self, py::handle type, py::handle, py::handle) { return selfOf<Container>(self).exit(type); });

  py::class_<ContainerStream>(m, "ContainerStreamHandle", "The native side of a ContainerStream.")
      .def("readinto", checked(&ContainerStream::readinto), "buffer"_a)
      .def("readall", checked(&ContainerStream::readall))
      .def("seek", checked(&ContainerStream::seek), "offset"_a, "whence"_a = 0)
      .def("tell", checked(&ContainerStream::tell))
      .def("close", checked(&ContainerStream::close))
      .def_property_readonly("size", checked(&ContainerStream::size));

  m.def("open_container", &Container::open, "path"_a, "writable"_a = false, "See vantoenum.open_container.");
  m.def("create_container", &Container::create, "path"_a, "form"_a = "portable32",
        "See vantoenum.create_container.");
  m.def("convert_container", &convert, "source"_a, "target"_a, "to"_a, "See vantoenum.convert_container.");
}

}  // namespace vanto::python
