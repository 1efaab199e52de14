# tarnwick.html built beside this build, in `dir`, for the tests and for the
# release, with the emscripten that the web preset would find; further CMake
# arguments follow. node stands in for the target system wherever CMake asks
# for one. The build is this build's own generator's, so that with make it
# shares the jobs this build was given.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/emscripten.cmake)
function(add_web_build name dir)
  find_emscripten_toolchain(toolchain)
  if(NOT toolchain)
    message(FATAL_ERROR "The page needs emscripten, which is not here (Debian: emscripten; or run emsdk_env first)")
  endif()
  find_program(NODE node REQUIRED)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DTARNWICK_WEB=ON
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=${NODE}
      ${ARGN})
endfunction()
