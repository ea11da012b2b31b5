#include "discovery/installation_filter.h"

#include "platform/ascii_text.h"

namespace vanto::discovery {
namespace {

using platform::equalsIgnoringAsciiCase;

bool matches(const std::optional<bool>& wanted, bool actual) { return !wanted || *wanted == actual; }

}  // namespace

bool InstallationFilter::passes(const InstallationRecord& r) const {
  return (!version || version->contains(installationVersion(r))) && matches(isX64, r.isX64) &&
         matches(isUnicode, r.isUnicode) && matches(isViewer, r.isViewer) && matches(isInstallFree, r.isInstallFree);
}

std::vector<std::size_t> filterInstallations(const std::vector<InstallationRecord>& records,
                                             const InstallationFilter& filter) {
  std::vector<std::size_t> passed;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (filter.passes(records[i])) passed.push_back(i);
  if (filter.latest && !passed.empty()) {
    std::size_t best = passed.front();
    for (std::size_t i : passed)
      if (installationVersion(records[i]) > installationVersion(records[best])) best = i;
    passed = {best};
  }
  return passed;
}

std::optional<bool> platformIsX64(std::u16string_view name) {
  if (equalsIgnoringAsciiCase(name, u"x64")) return true;
  if (equalsIgnoringAsciiCase(name, u"x86")) return false;
  return std::nullopt;
}

std::optional<bool> flavorIsUnicode(std::u16string_view name) {
  if (equalsIgnoringAsciiCase(name, u"Unicode")) return true;
  if (equalsIgnoringAsciiCase(name, u"ASCII")) return false;
  return std::nullopt;
}

}  // namespace vanto::discovery
