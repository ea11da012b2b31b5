// vantoenum._native: the extension module under the vantoenum package.
#include <pybind11/pybind11.h>

#include "container.h"
#include "database.h"
#include "errors.h"
#include "installations.h"
#include "project.h"

PYBIND11_MODULE(_native, m) {
  m.doc() = "The native core of vantoenum: databases, containers and project versions (see the vantoenum package).";
  m.attr("__version__") = VANTO_VERSION;
  vanto::python::loadErrorTypes();
  vanto::python::registerDatabase(m);
  vanto::python::registerContainers(m);
  vanto::python::registerProjects(m);
  vanto::python::registerInstallations(m);
}
