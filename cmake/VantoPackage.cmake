# The release zip (CPack). Each Windows build tree installs one architecture, and cpack in one tree packs that
# tree alone; scripts/package and the release check (tests/distribution/release_check) point CPack at both trees
# through CPACK_INSTALL_CMAKE_PROJECTS (cmake/pack-release.sh), so that one zip holds bin/x64 and bin/x86 side by
# side. The shipped images are stripped.
if(NOT WIN32)
  return()
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vantoenum)
set(CPACK_PACKAGE_VENDOR "${VANTO_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vantoenum-${PROJECT_VERSION}-windows)
set(CPACK_STRIP_FILES ON)
include(CPack)
