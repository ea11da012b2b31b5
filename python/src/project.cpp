#include "project.h"

namespace vanto::python {

void registerProjects(pybind11::module_&) {}

}  // namespace vanto::python
