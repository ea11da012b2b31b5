# Test helpers shared by every component.
#
# Native builds register each GoogleTest case on its own (component.Suite.Case). Windows builds run each test
# program once under Wine, as component.program, inside the build tree's private Wine prefix; the prefix is
# made by a setup fixture and its wineserver is stopped by a cleanup fixture at the end of the run.

include(GoogleTest)

set(VANTO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")

function(vanto_enable_gtest)
  if(TARGET GTest::gtest_main)
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${VANTO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -w)
    endif()
  endforeach()
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
endfunction()

if(WIN32)
  set(VANTO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Private Wine prefix of this build tree")
  find_program(VANTO_WINESERVER NAMES wineserver REQUIRED)
  find_program(VANTO_WINEBOOT NAMES wineboot REQUIRED)
  set(VANTO_WINE_ENV "WINEPREFIX=${VANTO_WINEPREFIX}" "WINEDEBUG=-all" "WINEARCH=win64"
      "WINEDLLOVERRIDES=mscoree,mshtml=")
endif()

# The path under which test programs see a path of the source tree: Wine maps the Linux root to drive Z:.
function(vanto_test_path out path)
  if(WIN32)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# Registers the Wine prefix fixtures once per build tree.
function(vanto_add_wine_fixtures)
  if(NOT WIN32 OR TARGET vanto_wine_fixtures_registered)
    return()
  endif()
  add_custom_target(vanto_wine_fixtures_registered)
  add_test(NAME wine.prefix.setup
           COMMAND ${CMAKE_COMMAND} -E env ${VANTO_WINE_ENV}
                   ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh init)
  set_tests_properties(wine.prefix.setup PROPERTIES FIXTURES_SETUP wineprefix TIMEOUT 300)
  add_test(NAME wine.prefix.cleanup
           COMMAND ${CMAKE_COMMAND} -E env ${VANTO_WINE_ENV}
                   ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh stop)
  set_tests_properties(wine.prefix.cleanup PROPERTIES FIXTURES_CLEANUP wineprefix)
endfunction()

# Gives a test that runs under Wine its prefix, fixtures and, when it touches shared machine state such as the
# registry, the lock that keeps it from running beside another such test.
#   vanto_wine_test_properties(TEST [SERIAL])
function(vanto_wine_test_properties test)
  cmake_parse_arguments(W "SERIAL" "" "" ${ARGN})
  vanto_add_wine_fixtures()
  set_tests_properties(${test} PROPERTIES
    ENVIRONMENT "${VANTO_WINE_ENV}"
    FIXTURES_REQUIRED wineprefix
    TIMEOUT 600)
  if(W_SERIAL)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK wine_machine_state)
  endif()
endfunction()

# The ThreadSanitizer suite: the programs named in VANTO_THREADS_SUITE (tests/CMakeLists.txt) carry the label
# "threads", and this target builds them; the native-tsan presets build and run only these.
add_custom_target(vanto_threads_suite)

# vanto_add_gtest(COMPONENT c NAME n SOURCES ... [LIBRARIES ...] [SERIAL] [WINDOWS_ONLY] [ARGS ...])
#   Builds test_<c>_<n>. SERIAL: under Wine the program changes state of the prefix that other programs see (the
#   registry, COM and type library registrations, the contents of the shell folders), or reads state that another
#   SERIAL program changes; it must not run beside another SERIAL test, and clears what it makes before and after
#   each test so that it does not depend on which ran before it (docs/stability.md). WINDOWS_ONLY: nothing is
#   built natively.
function(vanto_add_gtest)
  cmake_parse_arguments(T "SERIAL;WINDOWS_ONLY" "COMPONENT;NAME" "SOURCES;LIBRARIES;ARGS;DEPENDS" ${ARGN})
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  vanto_enable_gtest()
  set(target test_${T_COMPONENT}_${T_NAME})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest_main ${T_LIBRARIES})
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
  set(labels "")
  if(target IN_LIST VANTO_THREADS_SUITE)
    add_dependencies(vanto_threads_suite ${target})
    set(labels threads)
  endif()
  if(WIN32)
    add_test(NAME ${T_COMPONENT}.${T_NAME} COMMAND ${target} ${T_ARGS})
    set_tests_properties(${T_COMPONENT}.${T_NAME} PROPERTIES LABELS "${labels}")
    if(T_SERIAL)
      vanto_wine_test_properties(${T_COMPONENT}.${T_NAME} SERIAL)
    else()
      vanto_wine_test_properties(${T_COMPONENT}.${T_NAME})
    endif()
  else()
    # The names are gtest's own (parameterised cases named by their content), never the printed bytes of a
    # parameter, which may hold addresses that change from build to build.
    gtest_discover_tests(${target} TEST_PREFIX ${T_COMPONENT}. EXTRA_ARGS ${T_ARGS} DISCOVERY_TIMEOUT 60
                         NO_PRETTY_VALUES PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# vanto_check_static_runtime(TARGET...): a test that the shipped images carry their compiler runtime inside.
function(vanto_check_static_runtime)
  if(NOT WIN32)
    return()
  endif()
  set(files "")
  foreach(t ${ARGN})
    list(APPEND files $<TARGET_FILE:${t}>)
  endforeach()
  add_test(NAME build.static_runtime
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-static-runtime.sh ${VANTO_MINGW_TRIPLE}-objdump ${files})
endfunction()
