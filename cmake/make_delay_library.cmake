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
  # dlltool names symbols after its output path and its temporary files after its process: run it
  # in the output's folder with fixed names, so that the library (and every program) is the same
  # wherever and whenever it is built.
  get_filename_component(name ${OUTPUT} NAME)
  get_filename_component(stem ${OUTPUT} NAME_WE)
  execute_process(COMMAND ${DLLTOOL} --input-def ${name}.def --dllname ${DLL} --output-delaylib ${name}
                          --temp-prefix ${stem}
                  WORKING_DIRECTORY ${directory} COMMAND_ERROR_IS_FATAL ANY)
endif()
