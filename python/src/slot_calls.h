// Calls straight from a type's slots (db[key], key in db, len(db), next(iterator)) into the C++ object, for the
// operations a script repeats a million times: pybind11's dispatch of a method costs more than the engine's fetch.
// The methods stay defined through pybind11 too, for help() and explicit calls.
#pragma once

#include <exception>

#include <pybind11/pybind11.h>

namespace vanto::python {

namespace py = pybind11;

// The C++ object of a pybind11 instance of a class with one base (simple layout); null (with TypeError set) for an
// instance that was never initialised, such as one made by __new__ alone.
template <class T>
T* nativeOf(PyObject* self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  void* value = instance->simple_layout ? instance->simple_value_holder[0] : nullptr;
  if (!value) PyErr_SetString(PyExc_TypeError, "the object was not made by vantoenum");
  return static_cast<T*>(value);
}

// Runs body and turns what it throws into the Python error, as pybind11 does for its methods; fallback is what the
// slot returns on failure.
template <class R, class F>
R slotCall(R fallback, F&& body) {
  try {
    return body();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return fallback;
}

}  // namespace vanto::python
