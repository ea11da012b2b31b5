// The exceptions of the package (vantoenum.Error, DamagedFileError and UnrecognisedProjectError, defined in vantoenum/_errors.py, and
// Python's own OSError kinds) and the translation of the core's failures into them. Every function here is called
// with the GIL held.
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "platform/error.h"

namespace vanto::python {

namespace py = pybind11;

// Fetches the exception classes from vantoenum._errors; called once when the module loads.
void loadErrorTypes();

// Raises vantoenum.Error(text, code) (DamagedFileError when damaged is set) by throwing error_already_set.
[[noreturn]] void raiseError(const std::string& text, std::uint32_t code, bool damaged = false);
// Raises vantoenum.UnrecognisedProjectError(text, 0): a sound file that holds no release.
[[noreturn]] void raiseUnrecognisedProject(const std::string& text);
// Raises a built-in exception (TypeError, ValueError, KeyError...) with a text.
[[noreturn]] void raiseBuiltin(PyObject* type, const std::string& text);
// Raises KeyError(key), with the key object as the caller gave it.
[[noreturn]] void raiseKeyError(py::handle key);
// When the system's code says the path is missing, refused or a folder, raises FileNotFoundError,
// PermissionError or IsADirectoryError (errno, text, path); otherwise returns.
void raiseIfSystemRefused(platform::ErrorCode code, py::handle path);

}  // namespace vanto::python
