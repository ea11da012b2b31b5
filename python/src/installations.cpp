// Installations: version ranges and the filters of installations() over the core's own parser and filter, so
// that a script and vantoinfo list read a range alike; discovery and the start selection where there is a
// registry.
#include "installations.h"

#include <string>
#include <vector>

#include "byte_arguments.h"
#include "discovery/installation_discovery.h"
#include "discovery/installation_filter.h"
#include "discovery/property_encoding.h"
#include "discovery/start_selection.h"
#include "discovery/version_range.h"
#include "errors.h"
#include "platform/text.h"

namespace vanto::python {
namespace {

namespace py = pybind11;
using namespace pybind11::literals;
using discovery::VersionNumbers;
using discovery::VersionRange;

#ifdef _WIN32
// A constant tested at run time rather than an #ifdef around the functions: the bindings exist on
// every platform, and those that need the registry raise NotImplementedError elsewhere.
constexpr bool kDiscoveryAvailable = true;
#else
constexpr bool kDiscoveryAvailable = false;
#endif

// raiseBuiltin throws, so the dereference is reached only when the parser gave a range.
VersionRange rangeOf(const std::u16string& text) {
  std::optional<VersionRange> range = discovery::parseVersionRange(text);
  if (!range)
    raiseBuiltin(PyExc_ValueError, "malformed version range '" + platform::toUtf8(text) + "': use " +
                                       platform::toUtf8(discovery::kVersionRangeForms));
  return *range;
}

// The parser reports through stated how many numbers the text gave; versionOf passes null because
// it has no use for the count.
VersionNumbers parsedVersion(py::handle version, int* stated) {
  const std::u16string text = unitsOf(version, "version");
  std::optional<VersionNumbers> numbers = discovery::parseVersion(text, stated);
  if (!numbers)
    raiseBuiltin(PyExc_ValueError, "malformed version '" + platform::toUtf8(text) +
                                       "': one to four numbers separated by full stops, as in 4.5");
  return *numbers;
}

// A version as a text ("4.5.2") or a sequence of one to four ints.
VersionNumbers versionOf(py::handle version) {
  // The text test has to come first: a Python str is a sequence too, and "4.5" would otherwise be
  // taken apart into its characters.
  if (py::isinstance<py::str>(version)) return parsedVersion(version, nullptr);
  const py::sequence parts = version.cast<py::sequence>();
  if (parts.size() < 1 || parts.size() > 4)
    raiseBuiltin(PyExc_ValueError, "a version has one to four numbers");
  // Value-initialised, so numbers that the sequence leaves out are 0: (4, 5) becomes 4, 5, 0, 0.
  VersionNumbers numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Read as long long and checked before narrowing, so 2147483648 gives a ValueError instead of
    // wrapping to a negative number.
    const long long n = parts[i].cast<long long>();
    if (n < 0 || n > 0x7fffffff) raiseBuiltin(PyExc_ValueError, "a version's numbers lie in 0 to 2147483647");
    numbers[i] = static_cast<std::int32_t>(n);
  }
  return numbers;
}

// An open side of the range becomes None. A present bound always gives four numbers, so the range
// '4.5' has low (4, 5, 0, 0) and high None. Whether the bound itself belongs to the range is not
// in the tuple; low_inclusive and high_inclusive tell that.
py::object bound(const std::optional<discovery::VersionBound>& b) {
  if (!b) return py::none();
  return py::make_tuple(b->version[0], b->version[1], b->version[2], b->version[3]);
}

// Three states: None sets no condition, while False is a condition of its own and asks for records
// where the flag is off.
std::optional<bool> flagOf(py::handle flag) {
  if (flag.is_none()) return std::nullopt;
  return flag.cast<bool>();
}

// The result is empty only for None; 'x86' gives an optional that holds false. The test below
// therefore asks whether the name was recognised, not which platform it names. filterOf takes the
// empty result as no condition, and required() refuses it.
std::optional<bool> platformOf(py::handle name) {
  if (name.is_none()) return std::nullopt;
  std::optional<bool> isX64 = discovery::platformIsX64(unitsOf(name, "platform"));
  if (!isX64) raiseBuiltin(PyExc_ValueError, "platform must be 'x64' or 'x86'");
  return isX64;
}

// Works as platformOf does: None stays empty, and 'ASCII' gives a held false, which must not be
// confused with empty.
std::optional<bool> flavorOf(py::handle name) {
  if (name.is_none()) return std::nullopt;
  std::optional<bool> isUnicode = discovery::flavorIsUnicode(unitsOf(name, "flavor"));
  if (!isUnicode) raiseBuiltin(PyExc_ValueError, "flavor must be 'Unicode' or 'ASCII'");
  return isUnicode;
}

// A platform or flavour that must be named: None is no answer here.
bool required(std::optional<bool> value, const char* what) {
  if (!value) raiseBuiltin(PyExc_TypeError, std::string(what) + " must be named, not None");
  return *value;
}

// Builds the filter shared by _filter_installations and _installations. The version may be a ready
// VersionRange, None for no condition, or a text, which is read as a range and not as a single
// version: '4.5' lets 4.5 and anything newer through, and '[4.5]' is needed for exactly that one.
discovery::InstallationFilter filterOf(py::handle version, py::handle platform, py::handle flavor, py::handle viewer,
                                       py::handle installationFree, bool latest) {
  discovery::InstallationFilter filter;
  // The object is tested for before the text, since unitsOf is meant for texts and a VersionRange
  // is already parsed.
  if (py::isinstance<VersionRange>(version)) filter.version = version.cast<VersionRange>();
  else if (!version.is_none()) filter.version = rangeOf(unitsOf(version, "version"));
  filter.isX64 = platformOf(platform);
  filter.isUnicode = flavorOf(flavor);
  filter.isViewer = flagOf(viewer);
  filter.isInstallFree = flagOf(installationFree);
  filter.latest = latest;
  return filter;
}

// A record from an object with the fields of vantoenum.Installation.
discovery::InstallationRecord recordOf(py::handle r) {
  // The path is not copied, because the records built here are only matched against a filter and
  // the caller gets positions back, not records. A release or revision of None becomes -1, which
  // keeps "not known" apart from a real 0.
  discovery::InstallationRecord record;
  record.major = r.attr("major").cast<std::int32_t>();
  record.minor = r.attr("minor").cast<std::int32_t>();
  record.release = r.attr("release").is_none() ? -1 : r.attr("release").cast<std::int32_t>();
  record.revision = r.attr("revision").is_none() ? -1 : r.attr("revision").cast<std::int32_t>();
  record.isUnicode = required(flavorOf(r.attr("flavor")), "flavor");
  record.isX64 = required(platformOf(r.attr("platform")), "platform");
  record.isViewer = r.attr("viewer").cast<bool>();
  record.isInstallFree = r.attr("installation_free").cast<bool>();
  return record;
}

// The order of the tuple is the contract with the Python side, so a field added or moved here must
// change there too. Release and revision go out just as the record holds them; a -1 is not turned
// back into None here.
py::tuple fieldsOf(const discovery::InstallationRecord& r) {
  return py::make_tuple(r.major, r.minor, r.release, r.revision, textOf(discovery::flavorName(r.isUnicode)),
                        textOf(discovery::platformName(r.isX64)), r.isViewer, r.isInstallFree, textOf(r.path));
}

[[noreturn]] void windowsOnly() {
  raiseBuiltin(PyExc_NotImplementedError,
               "installations are found in the Windows registry: this needs vantoenum on Windows");
}

// The platform check comes before the GIL is let go, because raising needs it. The search itself
// works on C++ values alone, so other Python threads can run meanwhile; the guard takes the GIL
// back on leaving, also when an exception passes, and callers can build Python objects from the
// result at once.
std::vector<discovery::InstallationRecord> discovered() {
  if (!kDiscoveryAvailable) windowsOnly();
  py::gil_scoped_release nogil;
  return discovery::discoverInstallations();
}

}  // namespace

// The class is registered along with the functions because filterOf recognises a VersionRange
// argument through pybind11's type registry.
void registerInstallations(py::module_& m) {
  py::class_<VersionRange>(m, "VersionRange",
                           "A range of versions: '4.5' (that release or newer), '[4.5,5.0)' (square brackets "
                           "inclusive, round ones exclusive, either side may be empty) or '[4.5]' (exactly that). "
                           "Missing numbers are 0. ValueError for a malformed text.")
      .def(py::init([](py::handle text) { return rangeOf(unitsOf(text, "range")); }), "text"_a)
      .def("__contains__", [](const VersionRange& r, py::handle v) { return r.contains(versionOf(v)); }, "version"_a)
      .def_property_readonly("low", [](const VersionRange& r) { return bound(r.low); },
                             "The lower bound as four numbers, or None")
      .def_property_readonly("high", [](const VersionRange& r) { return bound(r.high); },
                             "The upper bound as four numbers, or None")
      .def_property_readonly("low_inclusive", [](const VersionRange& r) { return r.low && r.low->inclusive; })
      .def_property_readonly("high_inclusive", [](const VersionRange& r) { return r.high && r.high->inclusive; })
      .def("__str__", [](const VersionRange& r) { return textOf(discovery::versionRangeText(r)); })
      .def("__repr__", [](const VersionRange& r) {
        // The text is passed as an argument of Python's str.format and is not part of the pattern,
        // so nothing in it is read as a placeholder.
        return py::str("VersionRange('{}')").format(textOf(discovery::versionRangeText(r)));
      });

  // Returns positions in records, not the records, so the caller can pick out its own objects: if
  // the first and third of three match, the result holds 0 and 2. It never touches the registry
  // and so works on every platform.
  m.def("_filter_installations",
        [](py::sequence records, py::handle version, py::handle platform, py::handle flavor, py::handle viewer,
           py::handle installationFree, bool latest) {
          const discovery::InstallationFilter filter =
              filterOf(version, platform, flavor, viewer, installationFree, latest);
          // The filter is complete by now, so a wrong filter argument is reported before any
          // record is read.
          std::vector<discovery::InstallationRecord> list;
          for (py::handle r : records) list.push_back(recordOf(r));
          py::list chosen;
          for (std::size_t i : discovery::filterInstallations(list, filter)) chosen.append(i);
          return chosen;
        },
        "records"_a, "version"_a, "platform"_a, "flavor"_a, "viewer"_a, "installation_free"_a, "latest"_a);
  m.def("_installations",
        [](py::handle version, py::handle platform, py::handle flavor, py::handle viewer, py::handle installationFree,
           bool latest) {
          // The arguments are checked first, so that a wrong one is told also where nothing can be discovered.
          const discovery::InstallationFilter filter =
              filterOf(version, platform, flavor, viewer, installationFree, latest);
          // The vector has to stay alive through the loop below, which looks each chosen record up
          // by its position.
          const std::vector<discovery::InstallationRecord> records = discovered();
          py::list found;
          for (std::size_t i : discovery::filterInstallations(records, filter)) found.append(fieldsOf(records[i]));
          return found;
        },
        "version"_a, "platform"_a, "flavor"_a, "viewer"_a, "installation_free"_a, "latest"_a);
  // "4.5" states two numbers and gives (4, 5, None, None), while "4.5.0" states three and gives
  // (4, 5, 0, None), so a written 0 differs from one left out. Major and minor have no such test
  // and come back as parsed.
  m.def("_parse_version",
        [](py::handle text) {
          int stated = 0;
          const VersionNumbers v = parsedVersion(text, &stated);
          // What the text leaves out of release and revision is not stated, as for a project file.
          return py::make_tuple(v[0], v[1], stated >= 3 ? py::object(py::int_(v[2])) : py::none(),
                                stated >= 4 ? py::object(py::int_(v[3])) : py::none());
        },
        "text"_a);
  // Lets a caller find out up front whether discovery is possible: it does nothing where it is and
  // raises NotImplementedError where it is not.
  m.def("_need_discovery", [] {
    if (!kDiscoveryAvailable) windowsOnly();
  });
  // Flavor and platform must both be named here, as the selection looks for one installation
  // instead of filtering a list. They are checked before discovery, so a wrong name raises its own
  // error on every platform.
  m.def("_start_folder",
        [](int major, int minor, py::handle flavor, py::handle platform) -> py::object {
          discovery::ProjectVersion criteria;
          criteria.major = major;
          criteria.minor = minor;
          criteria.isUnicode = required(flavorOf(flavor), "flavor");
          criteria.isX64 = required(platformOf(platform), "platform");
          const std::vector<discovery::InstallationRecord> records = discovered();
          const std::u16string folder = discovery::selectInstallation(criteria, records);
          // An empty folder means that no installation was selected, and the caller sees None.
          // Both branches are wrapped as py::object because the conditional operator needs one
          // common type.
          return folder.empty() ? py::object(py::none()) : py::object(textOf(folder));
        },
        "major"_a, "minor"_a, "flavor"_a, "platform"_a);
}

}  // namespace vanto::python
