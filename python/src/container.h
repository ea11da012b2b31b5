/*
 * Declares one registration function that takes the pybind11 module by reference.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace vanto::python {

void registerContainers(pybind11::module_& m);

}  // namespace vanto::python
