#pragma once

#include <pybind11/pybind11.h>

namespace vanto::python {

// VersionRange, the filtering of installation records, installations() and the start selection.
void registerInstallations(pybind11::module_& m);

}  // namespace vanto::python
