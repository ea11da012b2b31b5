// vantoenum.open_database and check_database: a database file as a mapping of bytes to bytes.
#pragma once

#include <pybind11/pybind11.h>

namespace vanto::python {

void registerDatabase(pybind11::module_& m);

}  // namespace vanto::python
