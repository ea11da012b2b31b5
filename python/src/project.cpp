// Projects: the release a project file needs, and how detection decided, as the tool reports them.
#include "project.h"

#include <cerrno>
#include <memory>
#include <string>

#include "byte_arguments.h"
#include "discovery/detection_trace.h"
#include "discovery/project_version_detection.h"
#include "discovery/property_encoding.h"
#include "errors.h"
#include "filedb/structure_check.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "reports.h"
#include "storage/mswin_storage.h"

namespace vanto::python {
namespace {

namespace py = pybind11;
using namespace pybind11::literals;

// A file that no project reader recognises is damaged when a container reader knows it by its first bytes and
// its whole-file check fails; any other such file is sound and holds no release.
bool isDamagedContainer(const std::u16string& path) {
  std::unique_ptr<storage::IBaseStorage> root;
  if (storage::isCompoundFile(path)) return storage::openCompoundFile(path, &root) == storage::kFileCorrupt;
  if (filedb::offsetBitsOfFile(path) != 0) return !filedb::checkDatabaseFile(path).sound();
  return false;
}

// Detects the release of the project file at path (with trace, also how); raises what the failure calls for.
discovery::ProjectVersion detect(py::handle pathObject, discovery::DetectionTrace* trace, std::u16string* file) {
  py::object shown = shownPath(pathObject);
  *file = pathArgument(pathObject);
  discovery::ProjectVersion version;
  bool readable = false, recognised = false, damaged = false;
  platform::ErrorCode system = 0;
  {
    py::gil_scoped_release nogil;
    readable = platform::canOpenForReading(*file);
    if (!readable) {
      system = platform::lastError();
      if (platform::isDirectory(*file)) system = EISDIR;
      else if (!platform::pathExists(*file) && platform::lastError() != platform::errorAccessDenied())
        system = platform::errorFileNotFound();
    } else {
      recognised = discovery::detectProjectVersion(*file, version, trace);
      damaged = !recognised && isDamagedContainer(*file);
    }
  }
  const std::string text = platform::toUtf8(*file);
  if (!readable) {
    raiseIfSystemRefused(system, shown);
    raiseError("cannot open \"" + text + "\" for reading (it is missing, a folder or other non-regular file, or "
               "not readable)", system);
  }
  if (damaged) raiseError("\"" + text + "\" is a damaged container", 0, true);
  if (!recognised) raiseUnrecognisedProject("\"" + text + "\" is not a project file vantoenum recognises");
  return version;
}

py::tuple projectVersion(py::handle path) {
  std::u16string file;
  const discovery::ProjectVersion v = detect(path, nullptr, &file);
  // A negative number means the project does not state that part, which Python sees as None:
  // release 4 stays 4, -1 becomes None. Major and minor are passed as they are.
  auto stated = [](std::int32_t n) { return n >= 0 ? py::object(py::int_(n)) : py::object(py::none()); };
  return py::make_tuple(v.major, v.minor, stated(v.release), stated(v.revision),
                        textOf(discovery::flavorName(v.isUnicode)), textOf(discovery::platformName(v.isX64)));
}

// The JSON text of `vantoinfo project --explain --json` for the file (the package reads it into a dict).
py::str explanationJson(py::handle path) {
  std::u16string file;
  discovery::DetectionTrace trace;
  const discovery::ProjectVersion v = detect(path, &trace, &file);
  return textOf(tool::projectJson(file, v, &trace));
}

py::str releaseText(int major, int minor, py::object release, py::object revision) {
  // The reverse of the mapping in projectVersion: None goes back to -1 before the text is made.
  return textOf(tool::releaseText(major, minor, release.is_none() ? -1 : release.cast<int>(),
                                  revision.is_none() ? -1 : revision.cast<int>()));
}

}  // namespace

void registerProjects(py::module_& m) {
  m.def("_project_version", &projectVersion, "path"_a);
  m.def("_explanation_json", &explanationJson, "path"_a);
  m.def("_release_text", &releaseText, "major"_a, "minor"_a, "release"_a, "revision"_a);
}

}  // namespace vanto::python
