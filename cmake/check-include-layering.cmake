# Reads the #include "..." lines of every product source and fails when one reaches a component that its
# component may not use, so that the layering stays as it is:
#
#   cmake -DSOURCE_DIR=<top of the tree> [-DPARTIAL_TREE=ON] -P check-include-layering.cmake
#
# Every component's folder must exist, so that a renamed folder cannot slip out of the check; PARTIAL_TREE
# lets a small test tree leave folders out.
#
# An include names a component by its first folder (platform/, filedb/, storage/, image/, discovery/,
# registration/) or is the public header vantoenum.h; any other quoted include is the component's own (a file
# of its folder, or a generated header). System headers (<...>) are not looked at.

cmake_minimum_required(VERSION 3.25)

# Who may include whom. A component's own headers are always allowed.
set(allowed_platform "")
set(allowed_filedb platform)
set(allowed_storage platform filedb)
set(allowed_image platform)
set(allowed_discovery platform image storage public)
set(allowed_registration platform image public)
set(allowed_public "")
set(allowed_selector platform image public)
set(allowed_vantoinfo platform discovery storage)
set(allowed_enlister platform image)
set(allowed_vantodb platform filedb)
set(allowed_console platform)
set(allowed_python platform filedb storage discovery)

# Where a component may enter another only through some of its headers.
set(entry_storage_filedb filedb/ifile_db.h filedb/basic_key.h filedb/file_db.h filedb/recovery.h)
set(entry_discovery_storage storage/lib_storage.h)
set(entry_vantoinfo_storage storage/lib_storage.h storage/container_conversion.h storage/container_recovery.h
  storage/container_tree.h)
set(entry_selector_image image/type_library_layout.h)
set(entry_vantodb_filedb filedb/ifile_db.h filedb/basic_key.h filedb/file_db.h filedb/structure_check.h
  filedb/recovery.h)
# The Python extension: the facade and the writing entry points, and the portable backend to tell its variant.
set(entry_python_storage storage/lib_storage.h storage/container_conversion.h storage/container_tree.h
    storage/portable_storage.h storage/mswin_storage.h)
set(entry_python_filedb filedb/ifile_db.h filedb/basic_key.h filedb/file_db.h filedb/structure_check.h)

set(components platform filedb storage image discovery registration)
set(folders
  platform vantoenum/platform
  filedb vantoenum/filedb
  storage vantoenum/storage
  image vantoenum/image
  discovery vantoenum/discovery
  registration vantoenum/registration
  public vantoenum/include
  selector VantoSelector
  vantoinfo tools/vantoinfo
  enlister tools/Enlister
  vantodb tools/vantodb
  console tools/console
  python python/src)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(violations "")
set(checked 0)
list(LENGTH folders n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET folders ${i} component)
  list(GET folders ${j} folder)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    if(PARTIAL_TREE)
      continue()
    endif()
    string(APPEND violations "  ${folder}: the folder of component ${component} is missing\n")
    continue()
  endif()
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
  foreach(source ${sources})
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      set(target "")
      if(header STREQUAL "vantoenum.h")
        set(target public)
      else()
        string(REGEX MATCH "^[^/]+" first "${header}")
        if(header MATCHES "/" AND first IN_LIST components)
          set(target ${first})
        endif()
      endif()
      if(target STREQUAL "" OR target STREQUAL component)
        continue()
      endif()
      if(NOT target IN_LIST allowed_${component})
        string(APPEND violations "  ${shown}: ${component} may not include ${header}\n")
      elseif(DEFINED entry_${component}_${target} AND NOT header IN_LIST entry_${component}_${target})
        string(REPLACE ";" ", " entries "${entry_${component}_${target}}")
        string(APPEND violations
               "  ${shown}: ${component} reaches ${target} only through ${entries}, not ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found below ${SOURCE_DIR}")
endif()
if(violations)
  message(FATAL_ERROR "includes against the layering:\n${violations}")
endif()
message(STATUS "${checked} sources keep to the layering")
