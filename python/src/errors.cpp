/*
 * Turns failures into Python exceptions: a raising function sets the interpreter's current
 * exception, then throws py::error_already_set, which unwinds the C++ frames until pybind11 hands
 * the exception to Python. The package's own classes sit in globals that loadErrorTypes must fill
 * before raiseError or raiseUnrecognisedProject is called; the built-in kinds need no loading.
 */
#include "errors.h"

#include <cerrno>

#include "platform/text.h"

namespace vanto::python {
namespace {

// Borrowed for the life of the process: the module that defines them stays imported.
PyObject* gError = nullptr;
PyObject* gDamagedFileError = nullptr;
PyObject* gUnrecognisedProjectError = nullptr;

// The "replace" handler turns malformed UTF-8 into U+FFFD, so a bad byte in the text cannot
// displace the error being reported.
[[noreturn]] void raiseOfKind(PyObject* kind, const std::string& text, std::uint32_t code) {
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (!message) throw py::error_already_set();
  py::object error = py::reinterpret_borrow<py::object>(kind)(py::reinterpret_steal<py::str>(message), code);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

}  // namespace

// release() hands over the reference without dropping it, so each class keeps a count that is
// never given back and the globals outlive the local wrappers.
void loadErrorTypes() {
  py::module_ errors = py::module_::import("vantoenum._errors");
  gError = py::object(errors.attr("Error")).release().ptr();
  gDamagedFileError = py::object(errors.attr("DamagedFileError")).release().ptr();
  gUnrecognisedProjectError = py::object(errors.attr("UnrecognisedProjectError")).release().ptr();
}

void raiseError(const std::string& text, std::uint32_t code, bool damaged) {
  raiseOfKind(damaged ? gDamagedFileError : gError, text, code);
}

void raiseUnrecognisedProject(const std::string& text) { raiseOfKind(gUnrecognisedProjectError, text, 0); }

void raiseBuiltin(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

void raiseKeyError(py::handle key) {
  // KeyError takes a tuple's elements as its arguments: wrap the key so that it stays one argument.
  py::tuple args = py::make_tuple(key);
  PyErr_SetObject(PyExc_KeyError, args.ptr());
  throw py::error_already_set();
}

void raiseIfSystemRefused(platform::ErrorCode code, py::handle path) {
  PyObject* type = nullptr;
  if (code == platform::errorFileNotFound() || code == platform::errorPathNotFound()) type = PyExc_FileNotFoundError;
  else if (code == platform::errorAccessDenied() || code == EPERM) type = PyExc_PermissionError;
  else if (code == EISDIR) type = PyExc_IsADirectoryError;
  // Returning with no exception set leaves the caller free to report the failure in its own way.
  if (!type) return;
  const std::string text = platform::toUtf8(platform::errorText(code));
  // Called with three arguments, an OSError class fills errno, strerror and filename from them.
  py::object error = py::reinterpret_borrow<py::object>(type)(static_cast<int>(code), text, path);
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

}  // namespace vanto::python
