# vanto_add_fuzzer(NAME n SOURCES ... [LIBRARIES ...] [SECONDS s])
#
# With clang and the sanitizers (native-asan) the target is a libFuzzer program, and ctest runs it as fuzz.<n> for a
# bounded time, starting from fuzz/corpus/<n> when that folder exists. Elsewhere on Linux it is linked with a
# small driver that feeds it each file of that corpus once, so the seeds stay a regression test. Windows builds
# have no fuzz targets.
set(VANTO_FUZZ_SECONDS 10 CACHE STRING "How long ctest runs each fuzz target")

function(vanto_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBRARIES" ${ARGN})
  if(WIN32)
    return()
  endif()
  set(target fuzz_${F_NAME})
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBRARIES})
  if(NOT F_SECONDS)
    set(F_SECONDS ${VANTO_FUZZ_SECONDS})
  endif()
  if(VANTO_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${F_NAME})
    add_test(NAME fuzz.${F_NAME}
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-fuzzer.sh $<TARGET_FILE:${target}> ${work} ${corpus} ${F_SECONDS})
    set_tests_properties(fuzz.${F_NAME} PROPERTIES TIMEOUT 600)
  else()
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/corpus_driver.cpp)
    add_test(NAME fuzz.${F_NAME}.corpus COMMAND ${target} ${corpus})
  endif()
endfunction()
