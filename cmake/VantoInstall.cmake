# What a build installs, and the package configs that let CMake consumers find it.
#
# Windows builds install the release tree of their architecture; an x64 and an x86 build installed into the same
# prefix make the whole release (scripts/package packs that tree):
#   bin/<arch>/      vantoenum.dll, Enlister.exe, vantoinfo.exe (and vantodb.exe); x86 also VantoSelector.dll
#   lib/<arch>/      libvantoenum.dll.a for MinGW, vantoenum.lib for MSVC
#   include/         vantoenum.h
#   lib/cmake/vantoenum/  the package config (imported target vantoenum::vantoenum of the consumer's architecture)
# registerCOM finds Enlister.exe beside vantoenum.dll, and an x64 library finds the x86 tool where the last "\x64"
# of its folder reads "\x86": bin/x64 and bin/x86 are that pair.
#
# Native builds install the tools and the portable core as one static library with its headers, for Linux users
# who inspect project files and containers (imported target vantoenum::core).
include(CMakePackageConfigHelpers)

set(VANTO_PACKAGE_DIR lib/cmake/vantoenum)
set(vanto_package_build ${CMAKE_BINARY_DIR}/package)

# Programs that ship on every platform where they are built; vantodb joins once its target exists.
set(vanto_tools vantoinfo)
if(TARGET vantodb)
  list(APPEND vanto_tools vantodb)
endif()
# For the check of the release layout, which lists some files only for tools that are built.
list(JOIN vanto_tools "\n" tools_text)
file(WRITE ${vanto_package_build}/shipped_tools.txt "${tools_text}\n")

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VANTO_ARCH x64)
    set(dlltool_machine i386:x86-64)
  else()
    set(VANTO_ARCH x86)
    set(dlltool_machine i386)
  endif()

  vanto_version_resource(TARGET vantoenum
    DESCRIPTION "Finds installed Vanto releases, the release a project needs and the one to start")
  vanto_version_resource(TARGET Enlister DESCRIPTION "Registers and unregisters COM servers for vantoenum")
  vanto_version_resource(TARGET vantoinfo
    DESCRIPTION "Shows installed Vanto releases, the release of a project file and the one to start")
  if(TARGET vantodb)
    vanto_version_resource(TARGET vantodb DESCRIPTION "Inspects and checks portable database files")
  endif()

  # MSVC links against an import library of its own format. llvm-dlltool writes it from the export names as
  # Microsoft's lib tool does: one short import member per export, all named after the DLL (GNU dlltool names
  # its members after the build folder, and its thunk objects lack the SafeSEH mark that x86 linkers demand).
  set(msvc_import_library ${CMAKE_BINARY_DIR}/lib/vantoenum.lib)
  find_program(VANTO_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
  add_custom_command(OUTPUT ${msvc_import_library}
    COMMAND ${VANTO_LLVM_DLLTOOL} -m ${dlltool_machine} -d ${CMAKE_SOURCE_DIR}/vantoenum/vantoenum.def
            -D vantoenum.dll -l ${msvc_import_library}
    DEPENDS ${CMAKE_SOURCE_DIR}/vantoenum/vantoenum.def
    COMMENT "llvm-dlltool vantoenum.lib (${VANTO_ARCH})"
    VERBATIM)
  add_custom_target(vantoenum_msvc_import_library ALL DEPENDS ${msvc_import_library})

  install(TARGETS vantoenum RUNTIME DESTINATION bin/${VANTO_ARCH} ARCHIVE DESTINATION lib/${VANTO_ARCH})
  install(FILES ${msvc_import_library} DESTINATION lib/${VANTO_ARCH})
  install(TARGETS Enlister ${vanto_tools} RUNTIME DESTINATION bin/${VANTO_ARCH})
  if(TARGET VantoSelector)
    # Its import library is of no use to anyone: COM clients reach it through the registry.
    install(TARGETS VantoSelector RUNTIME DESTINATION bin/${VANTO_ARCH}
            ARCHIVE DESTINATION lib/${VANTO_ARCH} COMPONENT unshipped EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/vantoenum/include/vantoenum.h DESTINATION include)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  # The README's map of the documents points into docs/.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")

  configure_file(${CMAKE_SOURCE_DIR}/cmake/package/vantoenumConfig-windows.cmake.in
                 ${vanto_package_build}/vantoenumConfig.cmake @ONLY)
else()
  # The portable core in one archive, so that a consumer links one library whatever the components inside: the
  # discovery library and every library of ours it links, directly or not.
  set(core_components "")
  set(pending vanto_discovery)
  while(pending)
    list(POP_FRONT pending component)
    if(NOT TARGET ${component} OR component IN_LIST core_components)
      continue()
    endif()
    get_target_property(type ${component} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    list(APPEND core_components ${component})
    get_target_property(links ${component} LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(core_objects "")
  foreach(component ${core_components})
    list(APPEND core_objects $<TARGET_OBJECTS:${component}>)
  endforeach()
  add_library(vantoenum_core STATIC ${core_objects})
  set_target_properties(vantoenum_core PROPERTIES EXPORT_NAME core)
  target_compile_features(vantoenum_core INTERFACE cxx_std_17)
  target_include_directories(vantoenum_core INTERFACE $<INSTALL_INTERFACE:include/vantoenum>)

  install(TARGETS vantoenum_core EXPORT vantoenumTargets ARCHIVE DESTINATION lib)
  install(TARGETS ${vanto_tools} RUNTIME DESTINATION bin)
  # The headers of the core's components as the sources include them ("storage/lib_storage.h"); the exports'
  # header and the registration code are Windows matters.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/vantoenum/ DESTINATION include/vantoenum
          FILES_MATCHING PATTERN "*.h"
          PATTERN "win32" EXCLUDE PATTERN "include" EXCLUDE PATTERN "registration" EXCLUDE)
  install(EXPORT vantoenumTargets NAMESPACE vantoenum:: DESTINATION ${VANTO_PACKAGE_DIR})

  configure_file(${CMAKE_SOURCE_DIR}/cmake/package/vantoenumConfig-native.cmake.in
                 ${vanto_package_build}/vantoenumConfig.cmake @ONLY)
endif()

# One Windows config serves both architectures of a release tree, so its version check leaves the pointer size
# alone; the native archive is of one architecture, and the check refuses a consumer of another.
if(WIN32)
  set(arch_independent ARCH_INDEPENDENT)
else()
  set(arch_independent "")
endif()
write_basic_package_version_file(${vanto_package_build}/vantoenumConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ${arch_independent})
install(FILES ${vanto_package_build}/vantoenumConfig.cmake ${vanto_package_build}/vantoenumConfigVersion.cmake
        DESTINATION ${VANTO_PACKAGE_DIR})
