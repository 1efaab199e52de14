# tarnwick.html built beside this build, in `dir`, with Debian's emscripten,
# for the tests and for the release. em++ finds its node modules through
# NODE_PATH; node stands in for the target system wherever CMake asks for one.
include(ExternalProject)
function(add_web_build name dir)
  find_program(EMCMAKE emcmake REQUIRED)
  find_program(NODE node REQUIRED)
  set(env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CONFIGURE_COMMAND ${env} ${EMCMAKE} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR>
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=${NODE} ${ARGN}
    BUILD_COMMAND ${env} ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 8
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endfunction()
