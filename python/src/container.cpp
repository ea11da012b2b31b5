#include "container.h"

namespace vanto::python {

void registerContainers(pybind11::module_&) {}

}  // namespace vanto::python
