// Calls straight from a type's slots (db[key], key in db, len(db), next(iterator)) into the C++ object, for the
// operations a script repeats a million times: pybind11's dispatch of a method costs more than the engine's fetch.
// The methods stay defined through pybind11 too, for help() and explicit calls.
#pragma once

#include <exception>
#include <utility>

#include <pybind11/pybind11.h>

namespace vanto::python {

namespace py = pybind11;

// The C++ object of a pybind11 instance of a class with one base (simple layout); null (with TypeError set) for an
// instance whose C++ object was never made, such as one made by __new__ alone (pybind11 gives such an instance
// raw storage on first use, so only the holder's flag tells).
template <class T>
T* nativeOf(PyObject* self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  if (!instance->simple_layout || !instance->simple_holder_constructed) {
    PyErr_SetString(PyExc_TypeError, "the object was not made by vantoenum");
    return nullptr;
  }
  return static_cast<T*>(instance->simple_value_holder[0]);
}

// The C++ object of self for a method: TypeError for an object of another type or one never made.
template <class T>
T& selfOf(py::handle self) {
  if (!py::isinstance<T>(self)) throw py::type_error("the method belongs to another type");
  T* native = nativeOf<T>(self.ptr());
  if (!native) throw py::error_already_set();
  return *native;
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

// A member function bound so that its object is checked first (selfOf): pybind11 itself hands a member function
// whatever storage the instance has.
template <class C, class R, class... A>
auto checked(R (C::*f)(A...)) {
  return [f](py::handle self, A... args) -> R { return (selfOf<C>(self).*f)(std::forward<A>(args)...); };
}
template <class C, class R, class... A>
auto checked(R (C::*f)(A...) const) {
  return [f](py::handle self, A... args) -> R { return (selfOf<C>(self).*f)(std::forward<A>(args)...); };
}

}  // namespace vanto::python
