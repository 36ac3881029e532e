# Compiles through ccache when it is installed (LAUNCH_COMPILER_CACHE, on by default), with the
# cache in the user's cache folder (ccache's own default, ~/.cache/ccache). CCACHE_DISABLE=1 in
# the environment of a build turns it off for that build: what must be proven from scratch, such
# as the second build of the reproducibility check, is built so.
#
# Builds of one checkout in different folders share their objects: the build folder is not part
# of what is hashed (CCACHE_NOHASHDIR), and neither is the option that maps it to "build" in the
# debug information, whose effect is the same in every folder. Only the few files that include
# from the build folder itself (the generated Version.h, a launcher's keys) are compiled anew in
# each. An object taken from the cache is the one the compiler would make here: the
# reproducibility check, which compares a build that used the cache with one that did not, shows
# it byte for byte.
option(LAUNCH_COMPILER_CACHE "Compile through ccache when it is installed" ON)
if(NOT LAUNCH_COMPILER_CACHE OR CMAKE_CXX_COMPILER_LAUNCHER OR CMAKE_C_COMPILER_LAUNCHER)
  return()
endif()
find_program(LAUNCH_CCACHE ccache)
if(NOT LAUNCH_CCACHE)
  message(STATUS "No compiler cache: ccache is not installed")
  return()
endif()
if(CMAKE_BINARY_DIR MATCHES "[ \t\n]")
  message(STATUS "No compiler cache: the build folder's path holds a blank")
  return()
endif()
set(_launcher env CCACHE_NOHASHDIR=1 "CCACHE_IGNOREOPTIONS=-ffile-prefix-map=${CMAKE_BINARY_DIR}=build" ${LAUNCH_CCACHE})
set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
message(STATUS "Compiling through ${LAUNCH_CCACHE}")
