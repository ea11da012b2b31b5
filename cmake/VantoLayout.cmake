# vanto_add_child_directories(): adds every sub-folder of the current source folder that holds a CMakeLists.txt,
# so that a new program, fixture or fuzz target needs no edit of its parent.
function(vanto_add_child_directories)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${children})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
