# The product's icon in the build folder, where Launch.rc and the installer take it from:
#   generated/Launch.ico            LAUNCH_ICON, or the launcher's own icon drawn by make_icon.py
#   generated/InstallerSide.bmp     the installer's side picture: the launcher's own icon on a pale
#                                   side, or the pale side alone when LAUNCH_ICON is another icon
set(LAUNCH_ICON_FILE ${CMAKE_BINARY_DIR}/generated/Launch.ico)
set(LAUNCH_SIDE_PICTURE ${CMAKE_BINARY_DIR}/generated/InstallerSide.bmp)
set(_drawIcon ${CMAKE_SOURCE_DIR}/cmake/make_icon.py)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_drawIcon})
if(LAUNCH_ICON)
  if(NOT EXISTS "${LAUNCH_ICON}")
    message(FATAL_ERROR "LAUNCH_ICON: ${LAUNCH_ICON} does not exist")
  endif()
  file(READ "${LAUNCH_ICON}" _iconHeader LIMIT 4 HEX)
  if(NOT _iconHeader STREQUAL "00000100")
    message(FATAL_ERROR "LAUNCH_ICON: ${LAUNCH_ICON} is not a Windows icon (.ico)")
  endif()
  configure_file(${LAUNCH_ICON} ${LAUNCH_ICON_FILE} COPYONLY)
  set(_drawArgs --side-picture ${LAUNCH_SIDE_PICTURE} --plain)
else()
  set(_drawArgs ${LAUNCH_ICON_FILE} --side-picture ${LAUNCH_SIDE_PICTURE})
endif()
# Drawn again only when the script or the choice of icon changed, so that a new configure does not
# rebuild the launcher and the installer.
file(SHA256 ${_drawIcon} _scriptHash)
set(_stamp ${CMAKE_BINARY_DIR}/generated/icon.stamp)
if(EXISTS ${_stamp})
  file(READ ${_stamp} _drawn)
endif()
if(NOT _drawn STREQUAL "${_scriptHash} ${_drawArgs}" OR NOT EXISTS ${LAUNCH_SIDE_PICTURE} OR NOT EXISTS ${LAUNCH_ICON_FILE})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${_drawIcon} ${_drawArgs} COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE ${_stamp} "${_scriptHash} ${_drawArgs}")
endif()
