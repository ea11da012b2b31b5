/*
 * Converts between Python objects and the bytes and UTF-16 text of the core. ByteArgument borrows
 * memory from a bytes, str or buffer object, which must therefore outlive it, while the functions
 * return copies. unitsOf and textOf are each other's inverse, both going through little-endian
 * UTF-16. A Python call that fails leaves its error set, and it is thrown on as error_already_set.
 */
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
    // The UTF-8 form is cached inside the str and lives as long as it does, so nothing is freed
    // here.
    data_ = PyUnicode_AsUTF8AndSize(o, &n);
    if (!data_) throw py::error_already_set();  // lone surrogates: UnicodeEncodeError, a ValueError
    size_ = static_cast<std::size_t>(n);
  } else if (PyObject_CheckBuffer(o) && PyObject_GetBuffer(o, &buffer_, PyBUF_SIMPLE) == 0) {
    exported_ = true;
    data_ = static_cast<const char*>(buffer_.buf);
    size_ = static_cast<std::size_t>(buffer_.len);
  } else {
    // A refused buffer export has left its own error set; it is cleared so that the TypeError
    // takes its place.
    PyErr_Clear();
    raiseBuiltin(PyExc_TypeError, std::string(what) + " must be bytes-like or str, not " + Py_TYPE(o)->tp_name);
  }
}

ByteArgument::~ByteArgument() {
  if (exported_) PyBuffer_Release(&buffer_);
}

std::u16string unitsOf(py::handle text, const char* what) {
  if (!PyUnicode_Check(text.ptr()))
    raiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, not " + Py_TYPE(text.ptr())->tp_name);
  py::object encoded = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass"));
  if (!encoded) throw py::error_already_set();
  const char* bytes = PyBytes_AS_STRING(encoded.ptr());
  const std::size_t n = static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())) / 2;
  std::u16string units(n, u'\0');
  for (std::size_t i = 0; i < n; ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return units;
}

py::str textOf(const std::u16string& units) {
  std::string bytes(units.size() * 2, '\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  // A fixed order also keeps a leading U+FEFF as a character instead of consuming it as a byte
  // order mark.
  int order = -1;  // little-endian
  PyObject* text = PyUnicode_DecodeUTF16(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass", &order);
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::object shownPath(py::handle path) {
  PyObject* shown = PyOS_FSPath(path.ptr());
  if (!shown) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(shown);
}

std::u16string pathArgument(py::handle path) {
  PyObject* encoded = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
  // Takes over the new reference first, so that it is dropped even if the conversion throws.
  py::object bytes = py::reinterpret_steal<py::object>(encoded);
  return platform::fromUtf8(std::string_view(PyBytes_AS_STRING(encoded), PyBytes_GET_SIZE(encoded)));
}

}  // namespace vanto::python
