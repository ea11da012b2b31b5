#include "byte_arguments.h"

#include "errors.h"
#include "platform/text.h"

namespace vanto::python {

ByteArgument::ByteArgument(py::handle object, const char* what) {
  PyObject* o = object.ptr();
  if (PyBytes_Check(o)) {
    data_ = PyBytes_AS_STRING(o);
    size_ = static_cast<std::size_t>(PyBytes_GET_SIZE(o));
  } else if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    data_ = PyUnicode_AsUTF8AndSize(o, &n);
    if (!data_) throw py::error_already_set();  // lone surrogates: UnicodeEncodeError, a ValueError
    size_ = static_cast<std::size_t>(n);
  } else if (PyObject_CheckBuffer(o) && PyObject_GetBuffer(o, &buffer_, PyBUF_SIMPLE) == 0) {
    exported_ = true;
    data_ = static_cast<const char*>(buffer_.buf);
    size_ = static_cast<std::size_t>(buffer_.len);
  } else {
    PyErr_Clear();
    raiseBuiltin(PyExc_TypeError, std::string(what) + " must be bytes-like or str, not " + Py_TYPE(o)->tp_name);
  }
}

ByteArgument::~ByteArgument() {
  if (exported_) PyBuffer_Release(&buffer_);
}

py::object shownPath(py::handle path) {
  PyObject* shown = PyOS_FSPath(path.ptr());
  if (!shown) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(shown);
}

std::u16string pathArgument(py::handle path) {
  PyObject* encoded = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
  py::object bytes = py::reinterpret_steal<py::object>(encoded);
  return platform::fromUtf8(std::string_view(PyBytes_AS_STRING(encoded), PyBytes_GET_SIZE(encoded)));
}

}  // namespace vanto::python
