# The publisher keys compiled into a launcher: PEM public keys (SubjectPublicKeyInfo, ECDSA P-256)
# read at configure time. A key that cannot be read or is of another type stops the configure.

# The bytes of base64 `text` as a list of decimal numbers in `out`.
function(_launch_base64_decode text out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(REGEX REPLACE "[ \t\r\n]" "" text "${text}")
  string(REGEX REPLACE "=+$" "" text "${text}")
  string(LENGTH "${text}" length)
  set(bytes "")
  set(bits 0)
  set(count 0)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(i RANGE ${last})
      string(SUBSTRING "${text}" ${i} 1 c)
      string(FIND "${alphabet}" "${c}" value)
      if(value LESS 0)
        set(${out} "INVALID" PARENT_SCOPE)
        return()
      endif()
      math(EXPR bits "(${bits} << 6) | ${value}")
      math(EXPR count "${count} + 6")
      if(count GREATER_EQUAL 8)
        math(EXPR count "${count} - 8")
        math(EXPR byte "(${bits} >> ${count}) & 255")
        math(EXPR bits "${bits} & ((1 << ${count}) - 1)")
        list(APPEND bytes ${byte})
      endif()
    endforeach()
  endif()
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# Reads the file that build setting `setting` names into `text` and its absolute path into `path`;
# relative names are taken from the source tree. The configure stops when it cannot be read and
# runs again when it changes.
function(_launch_read_setting_file setting file path_out text_out)
  get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${setting}: ${path} cannot be read")
  endif()
  file(READ "${path}" text)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  set(${path_out} "${path}" PARENT_SCOPE)
  set(${text_out} "${text}" PARENT_SCOPE)
endfunction()

# Writes `header`, which defines PUBLISHER_KEYS: one 64-byte point (X, Y) per file in `ARGN`.
# Relative paths are taken from the source tree. No files: an empty list, a launcher that takes
# the manifest unsigned.
function(launch_publisher_keys header)
  # SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 0, 0x04 ... } }
  set(prefix "48;89;48;19;6;7;42;134;72;206;61;2;1;6;8;42;134;72;206;61;3;1;7;3;66;0;4")
  set(points "")
  set(n 0)
  foreach(file IN LISTS ARGN)
    _launch_read_setting_file(PATCH_PUBLIC_KEYS "${file}" path pem)
    if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----\r?\n([A-Za-z0-9+/=\r\n\t ]*)-----END PUBLIC KEY-----")
      message(FATAL_ERROR "PATCH_PUBLIC_KEYS: ${path} is not a PEM public key (-----BEGIN PUBLIC KEY-----)")
    endif()
    _launch_base64_decode("${CMAKE_MATCH_1}" bytes)
    list(LENGTH bytes size)
    if(size GREATER_EQUAL 27)
      list(SUBLIST bytes 0 27 head)
    else()
      set(head "")
    endif()
    if(NOT size EQUAL 91 OR NOT "${head}" STREQUAL "${prefix}")
      message(FATAL_ERROR "PATCH_PUBLIC_KEYS: ${path} is not an ECDSA P-256 public key "
                          "(make one with: patchlist keygen NAME)")
    endif()
    list(SUBLIST bytes 27 64 point)
    list(JOIN point ", " point)
    string(APPEND points "    {${point}},\n")
    math(EXPR n "${n} + 1")
  endforeach()
  file(CONFIGURE OUTPUT "${header}" CONTENT
"// Made by the build from PATCH_PUBLIC_KEYS: the publisher keys whose signature this launcher
// requires on the manifest. Empty: the manifest is taken unsigned.
#pragma once

#include \"Framework/Signature.h\"

#include <array>

inline constexpr std::array<fw::P256Point, ${n}> PUBLISHER_KEYS = {{
${points}}};
" @ONLY)
endfunction()

# Writes `header`, which defines PATCH_SERVER_CA: the PEM text of `file`, or an empty text when no
# file is given. A file that cannot be read or holds no certificate stops the configure.
function(launch_server_authority header file)
  set(pem "")
  if(file)
    _launch_read_setting_file(PATCH_SERVER_CA "${file}" path pem)
    if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n\t ]+-----END CERTIFICATE-----")
      message(FATAL_ERROR "PATCH_SERVER_CA: ${path} is not a PEM certificate (-----BEGIN CERTIFICATE-----)")
    endif()
    string(REGEX MATCH "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n\t ]+-----END CERTIFICATE-----" pem "${pem}")
    string(REPLACE "\r" "" pem "${pem}")
    string(APPEND pem "\n")
  endif()
  string(REPLACE "\n" "\\n\"\n    \"" literal "${pem}")
  file(CONFIGURE OUTPUT "${header}" CONTENT
"// Made by the build from PATCH_SERVER_CA: the one certificate authority trusted for the patch
// server over https. Empty: the platform's own store.
#pragma once

inline constexpr char PATCH_SERVER_CA[] =
    \"${literal}\";
" @ONLY)
endfunction()
