// Keys, values and paths as the package takes them from Python.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

namespace vanto::python {

namespace py = pybind11;

// The bytes of a key or value: a bytes-like object as it is, a str as UTF-8 (as the dbm modules take it). Any
// other type raises TypeError. A buffer stays exported while the object lives, so that a bytearray cannot be
// resized under an engine call that runs without the GIL. Made and destroyed with the GIL held.
class ByteArgument {
 public:
  ByteArgument(py::handle object, const char* what);
  ~ByteArgument();
  ByteArgument(const ByteArgument&) = delete;
  ByteArgument& operator=(const ByteArgument&) = delete;

  std::string_view bytes() const { return {data_, size_}; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  Py_buffer buffer_{};
  bool exported_ = false;
};

// A str as the system's UTF-16 units (lone surrogates kept, as names from folders may hold them); TypeError for
// anything else.
std::u16string unitsOf(py::handle text, const char* what);
// UTF-16 units as a str (lone surrogates kept).
py::str textOf(const std::u16string& units);

// A path argument (str, bytes or os.PathLike) as the core's UTF-16 path: its file-system bytes (os.fsencode)
// read as UTF-8, with undecodable bytes as lone surrogates, as the tools read their command lines.
std::u16string pathArgument(py::handle path);
// The path as Python shows it: os.fspath of the argument.
py::object shownPath(py::handle path);

}  // namespace vanto::python
