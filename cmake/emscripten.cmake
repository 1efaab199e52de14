# Where emscripten is, for the page's builds: the emsdk's (its environment
# sets EMSDK), or the one whose emcc is on PATH (Debian's emscripten, the
# emsdk's after emsdk_env, Homebrew's), or the root em-config names. Sets
# `out` to the toolchain file of the first found, or to "" when none is.
function(find_emscripten_toolchain out)
  find_program(TARNWICK_EMCC emcc HINTS $ENV{EMSDK}/upstream/emscripten $ENV{EMSCRIPTEN} NO_CACHE)
  set(roots)
  if(TARNWICK_EMCC)
    # emcc is a script in emscripten's root, or a link to one there.
    file(REAL_PATH ${TARNWICK_EMCC} emcc)
    get_filename_component(root ${emcc} DIRECTORY)
    list(APPEND roots ${root})
  endif()
  find_program(TARNWICK_EM_CONFIG em-config HINTS $ENV{EMSDK}/upstream/emscripten $ENV{EMSCRIPTEN} NO_CACHE)
  if(TARNWICK_EM_CONFIG)
    execute_process(COMMAND ${TARNWICK_EM_CONFIG} EMSCRIPTEN_ROOT OUTPUT_VARIABLE root
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    list(APPEND roots ${root})
  endif()
  foreach(root ${roots})
    set(toolchain ${root}/cmake/Modules/Platform/Emscripten.cmake)
    if(EXISTS ${toolchain})
      set(${out} ${toolchain} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
