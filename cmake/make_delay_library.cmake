cmake_minimum_required(VERSION 3.25)
# The module definition of DLL from mingw-w64's import library IMPORT: every function it names.
# With DLLTOOL, then a delay-import library OUTPUT from it; with STUB instead, a definition OUTPUT
# for a stand-in DLL whose every export is bound to the one function STUB. Run with cmake -P.
execute_process(COMMAND ${NM} -g --defined-only ${IMPORT} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" functions "${symbols}")
set(definition "LIBRARY ${DLL}\nEXPORTS\n")
foreach(line ${functions})
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${line}")
  if(STUB)
    string(APPEND definition "${name}=${STUB}\n")
  else()
    string(APPEND definition "${name}\n")
  endif()
endforeach()
get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
if(STUB)
  file(WRITE ${OUTPUT} "${definition}")
else()
  file(WRITE ${OUTPUT}.def "${definition}")
  execute_process(COMMAND ${DLLTOOL} --input-def ${OUTPUT}.def --dllname ${DLL} --output-delaylib ${OUTPUT}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
