# tarnwick.exe cross-built beside this build, in `dir`, for the tests under
# Wine and for the release; further CMake arguments, then ExternalProject
# options, follow. It builds in parallel unless told how to build.
include(ExternalProject)
function(add_windows_build name dir)
  set(build BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 8)
  if("BUILD_COMMAND" IN_LIST ARGN)
    set(build)
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    ${build}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
      ${ARGN})
endfunction()
