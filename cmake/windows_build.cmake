# tarnwick.exe cross-built beside this build, in `dir`, for the tests under
# Wine and for the release; further CMake arguments, then ExternalProject
# options, follow. Unless told how, it builds with this build's own
# generator, so that with make it shares the jobs this build was given.
include(ExternalProject)
function(add_windows_build name dir)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
      ${ARGN})
endfunction()
