cmake_minimum_required(VERSION 3.25)
# Fails when PROGRAM statically imports a DLL that is not in ALLOWED (names compared without case
# and without ".dll"). Run with cmake -P after a link.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
string(TOUPPER "${ALLOWED}" allowed)
set(refused "")
foreach(line ${imports})
  string(REGEX REPLACE "^DLL Name: ([^.]+)\\.[dD][lL][lL].*$" "\\1" name "${line}")
  string(TOUPPER "${name}" upper)
  if(NOT upper IN_LIST allowed)
    list(APPEND refused ${name})
  endif()
endforeach()
if(refused)
  get_filename_component(shown ${PROGRAM} NAME)
  message(FATAL_ERROR "${shown} imports ${refused} statically: not one of Windows' known DLLs, so it would be "
                      "looked for beside the program. Delay-load it (cmake/DelayImports.cmake) or load it from System32.")
endif()
