# Windows programs load the system DLLs that are not among Windows' known DLLs only when first used
# and only from System32 (the program restricts the search before anything else runs): each gets a
# delay-import library made from mingw-w64's import library. And the static imports of a linked
# program are checked against the allow-list of known DLLs, so that a new one fails the build.

# The known DLLs that a program may import statically (loaded from System32 whatever the search).
set(LAUNCH_KNOWN_DLLS ADVAPI32 GDI32 KERNEL32 msvcrt ole32 SHELL32 SHLWAPI USER32 WS2_32)
# The other system DLLs that the framework uses: delay-loaded.
set(LAUNCH_DELAY_LOADED wininet crypt32 comctl32 bcrypt)

find_program(MINGW_NM NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-nm x86_64-w64-mingw32-nm REQUIRED)
find_program(MINGW_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
find_program(MINGW_OBJDUMP NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objdump x86_64-w64-mingw32-objdump REQUIRED)

# lib<name>_delay.a for each delay-loaded DLL, in the build folder; LAUNCH_DELAY_LIBRARIES names them.
set(LAUNCH_DELAY_LIBRARIES "")
foreach(_dll ${LAUNCH_DELAY_LOADED})
  find_file(_import lib${_dll}.a PATHS ${CMAKE_FIND_ROOT_PATH}/lib NO_DEFAULT_PATH REQUIRED)
  set(_delay ${CMAKE_BINARY_DIR}/delay-imports/lib${_dll}_delay.a)
  add_custom_command(OUTPUT ${_delay}
    COMMAND ${CMAKE_COMMAND} -DNM=${MINGW_NM} -DDLLTOOL=${MINGW_DLLTOOL} -DIMPORT=${_import} -DDLL=${_dll}.dll
            -DOUTPUT=${_delay} -P ${PROJECT_SOURCE_DIR}/cmake/make_delay_library.cmake
    DEPENDS ${_import} ${PROJECT_SOURCE_DIR}/cmake/make_delay_library.cmake
    COMMENT "Delay-import library for ${_dll}.dll" VERBATIM)
  list(APPEND LAUNCH_DELAY_LIBRARIES ${_delay})
  unset(_import CACHE)
endforeach()
add_custom_target(delay_imports DEPENDS ${LAUNCH_DELAY_LIBRARIES})
add_library(launch_delay_imports INTERFACE)
add_dependencies(launch_delay_imports delay_imports)
target_link_libraries(launch_delay_imports INTERFACE ${LAUNCH_DELAY_LIBRARIES} delayimp)

# After each link of `target`: its static imports must all be known DLLs.
function(launch_check_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${MINGW_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${target}>
            "-DALLOWED=${LAUNCH_KNOWN_DLLS}" -P ${PROJECT_SOURCE_DIR}/cmake/check_imports.cmake VERBATIM)
endfunction()
