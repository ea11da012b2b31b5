/*
 * Turns a project's version into the name and text pairs that getProjectInfoProperty looks up.
 */
#include "discovery/project_properties.h"

#include "discovery/property_encoding.h"

namespace vanto::discovery {

PropertyMap projectProperties(const ProjectVersion& version) {
  PropertyMap map;
  map.emplace(u"Major", decimal(version.major));
  map.emplace(u"Minor", decimal(version.minor));
  // A negative number means the part is not stated. Without the key, a lookup gives the empty
  // string instead of "-1".
  if (version.release >= 0) map.emplace(u"Release", decimal(version.release));
  if (version.revision >= 0) map.emplace(u"Revision", decimal(version.revision));
  map.emplace(u"Flavor", flavorName(version.isUnicode));
  map.emplace(u"Platform", platformName(version.isX64));
  return map;
}

}  // namespace vanto::discovery
