# vanto_add_fuzzer(NAME n SOURCES ... [LIBRARIES ...] [RUNS r])
#
# With clang and the sanitizers (native-asan) the target is a libFuzzer program, and ctest runs it as fuzz.<n> for a
# fixed number of inputs from a fixed seed, starting from fuzz/corpus/<n> when that folder exists: the same build
# runs the same inputs on every machine, so the test passes or fails alike everywhere. RUNS is set per target to
# a few seconds of its speed; long runs that search for new findings are scripts/fuzz's. Elsewhere on Linux it is linked with a
# small driver that feeds it each file of that corpus once, so the seeds stay a regression test. Windows builds
# have no fuzz targets.
set(VANTO_FUZZ_RUNS 20000 CACHE STRING "How many inputs ctest runs each fuzz target on, unless it says")

function(vanto_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;RUNS" "SOURCES;LIBRARIES" ${ARGN})
  if(WIN32)
    return()
  endif()
  set(target fuzz_${F_NAME})
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBRARIES})
  if(NOT F_RUNS)
    set(F_RUNS ${VANTO_FUZZ_RUNS})
  endif()
  if(VANTO_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${F_NAME})
    add_test(NAME fuzz.${F_NAME}
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-fuzzer.sh $<TARGET_FILE:${target}> ${work} ${corpus} --runs ${F_RUNS})
    set_tests_properties(fuzz.${F_NAME} PROPERTIES TIMEOUT 600)
  else()
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/corpus_driver.cpp)
    add_test(NAME fuzz.${F_NAME}.corpus COMMAND ${target} ${corpus})
  endif()
endfunction()
