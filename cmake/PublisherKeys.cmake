# The list keys compiled into a launcher: PEM public keys (SubjectPublicKeyInfo, ECDSA P-256)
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

# The points of the PEM public keys in `ARGN` (files named by build setting `setting`), as C++
# initialisers "{x0, ..., y31}," one per line in `out`, and the number of distinct keys in
# `distinct_out`. A file that is not an ECDSA P-256 public key stops the configure.
function(_launch_key_points setting out distinct_out)
  # SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 0, 0x04 ... } }
  set(prefix "48;89;48;19;6;7;42;134;72;206;61;2;1;6;8;42;134;72;206;61;3;1;7;3;66;0;4")
  set(points "")
  set(seen "")
  foreach(file IN LISTS ARGN)
    _launch_read_setting_file(${setting} "${file}" path pem)
    if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----\r?\n([A-Za-z0-9+/=\r\n\t ]*)-----END PUBLIC KEY-----")
      message(FATAL_ERROR "${setting}: ${path} is not a PEM public key (-----BEGIN PUBLIC KEY-----)")
    endif()
    _launch_base64_decode("${CMAKE_MATCH_1}" bytes)
    list(LENGTH bytes size)
    if(size GREATER_EQUAL 27)
      list(SUBLIST bytes 0 27 head)
    else()
      set(head "")
    endif()
    if(NOT size EQUAL 91 OR NOT "${head}" STREQUAL "${prefix}")
      message(FATAL_ERROR "${setting}: ${path} is not an ECDSA P-256 public key "
                          "(make one with: patchlist keygen NAME)")
    endif()
    list(SUBLIST bytes 27 64 point)
    list(JOIN point ", " point)
    string(APPEND points "    {${point}},\n")
    list(APPEND seen "${point}")
  endforeach()
  list(REMOVE_DUPLICATES seen)
  list(LENGTH seen distinct)
  set(${out} "${points}" PARENT_SCOPE)
  set(${distinct_out} ${distinct} PARENT_SCOPE)
endfunction()

# Stops the configure unless `threshold` (build setting `setting`) is a whole number from 1 to 99
# that the `count` distinct `kind` keys can meet (no keys: any number).
function(_launch_check_threshold setting threshold kind count)
  if(NOT threshold MATCHES "^[1-9][0-9]?$")
    message(FATAL_ERROR "${setting} must be a whole number from 1 to 99")
  endif()
  if(count GREATER 0 AND threshold GREATER count)
    message(FATAL_ERROR "${setting} is ${threshold}, but the ${kind} keys hold ${count} "
                        "distinct key(s) (a key given twice counts once)")
  endif()
endfunction()

# The verifier key (name+keyid+base64(type || key)) of `type` in the file that build setting `setting`
# names, in `out`; anything else stops the configure (`make` says how to make one).
function(_launch_verifier_key setting file type make out)
  _launch_read_setting_file(${setting} "${file}" path text)
  string(STRIP "${text}" text)
  set(valid FALSE)
  if(text MATCHES "^([^+ \t\r\n]+)[+][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][+]([A-Za-z0-9+/]+=*)$")
    _launch_base64_decode("${CMAKE_MATCH_2}" bytes)
    list(LENGTH bytes size)
    list(GET bytes 0 first)
    # The text becomes a C++ literal: no quote or backslash in the name.
    string(FIND "${text}" "\"" quote)
    string(FIND "${text}" "\\" backslash)
    if(size EQUAL 33 AND first EQUAL type AND quote EQUAL -1 AND backslash EQUAL -1)
      set(valid TRUE)
    endif()
  endif()
  if(NOT valid)
    message(FATAL_ERROR "${setting}: ${path} is not an Ed25519 verifier key of type ${type} (name+keyid+key; "
                        "make one with: ${make})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes `header`, which defines the keys a launcher requires on its list: RELEASE_KEYS (the PEM
# files after RELEASE), RELEASE_THRESHOLD (THRESHOLD, default 1: how many distinct release keys
# must sign the content) and REFRESH_KEYS (after REFRESH; none: the release keys sign freshness
# too). No release keys: a launcher that takes the manifest unsigned. A threshold above the number
# of distinct release keys stops the configure, as does a refresh key without release keys.
# ROOT (PATCH_ROOT_KEYS) and ROOT_THRESHOLD instead: the list's key set, which ROOT_THRESHOLD
# distinct root keys signed, names the list keys; root keys together with release or refresh keys
# stop the configure. LOG: the release log's verifier key file (PATCH_LOG_KEY); WITNESSES and
# WITNESS_THRESHOLD: the witnesses' verifier key files whose cosignatures its checkpoint needs.
function(launch_list_keys header)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "THRESHOLD;ROOT_THRESHOLD;LOG;WITNESS_THRESHOLD" "RELEASE;REFRESH;ROOT;WITNESSES")
  if(NOT DEFINED arg_THRESHOLD OR arg_THRESHOLD STREQUAL "")
    set(arg_THRESHOLD 1)
  endif()
  if(NOT DEFINED arg_ROOT_THRESHOLD OR arg_ROOT_THRESHOLD STREQUAL "")
    set(arg_ROOT_THRESHOLD 1)
  endif()
  _launch_key_points(PATCH_RELEASE_KEYS release releaseCount ${arg_RELEASE})
  _launch_key_points(PATCH_REFRESH_KEYS refresh refreshCount ${arg_REFRESH})
  _launch_key_points(PATCH_ROOT_KEYS root rootCount ${arg_ROOT})
  list(LENGTH arg_RELEASE releaseFiles)
  list(LENGTH arg_REFRESH refreshFiles)
  list(LENGTH arg_ROOT rootFiles)
  if(rootCount GREATER 0 AND (releaseCount GREATER 0 OR refreshCount GREATER 0))
    message(FATAL_ERROR "PATCH_ROOT_KEYS: a launcher with root keys takes its release and refresh keys from the "
                        "list's key set; leave PATCH_RELEASE_KEYS, PATCH_PUBLIC_KEYS and PATCH_REFRESH_KEYS empty")
  endif()
  _launch_check_threshold(PATCH_ROOT_THRESHOLD "${arg_ROOT_THRESHOLD}" root ${rootCount})
  _launch_check_threshold(PATCH_RELEASE_THRESHOLD "${arg_THRESHOLD}" release ${releaseCount})
  if(releaseCount EQUAL 0 AND refreshCount GREATER 0)
    message(FATAL_ERROR "PATCH_REFRESH_KEYS needs release keys (PATCH_RELEASE_KEYS or PATCH_PUBLIC_KEYS)")
  endif()
  set(log "")
  set(witnesses "")
  set(witnessTexts "")
  set(witnessKeys "")
  foreach(file IN LISTS arg_WITNESSES)
    _launch_verifier_key(PATCH_WITNESS_KEYS "${file}" 4 "patchlist keygen --witness NAME" witness)
    # A witness is its key: the same key under a second name would let one cosignature count twice.
    # (REGEX REPLACE would not do: it anchors "^" again after each match, eating a key holding "+".)
    string(REGEX MATCH "^[^+]*[+][^+]*[+](.*)$" witnessKey "${witness}")
    set(witnessKey "${CMAKE_MATCH_1}")
    if(witnessKey IN_LIST witnessKeys AND NOT witness IN_LIST witnessTexts)
      message(FATAL_ERROR "PATCH_WITNESS_KEYS: ${file} is a witness key already given under another name; "
                          "a witness counts once, whatever its name")
    endif()
    list(APPEND witnessKeys "${witnessKey}")
    string(APPEND witnesses "    \"${witness}\",\n")
    list(APPEND witnessTexts "${witness}")
  endforeach()
  list(LENGTH arg_WITNESSES witnessFiles)
  list(REMOVE_DUPLICATES witnessTexts)
  list(LENGTH witnessTexts witnessCount)
  if(NOT DEFINED arg_WITNESS_THRESHOLD OR arg_WITNESS_THRESHOLD STREQUAL "")
    set(arg_WITNESS_THRESHOLD 1)
  endif()
  _launch_check_threshold(PATCH_WITNESS_THRESHOLD "${arg_WITNESS_THRESHOLD}" witness ${witnessCount})
  if(witnessCount GREATER 0 AND NOT arg_LOG AND rootCount EQUAL 0)
    message(FATAL_ERROR "PATCH_WITNESS_KEYS cosign a release log's checkpoints: they need PATCH_LOG_KEY "
                        "(or root keys, whose key set names the log key)")
  endif()
  if(arg_LOG)
    if(releaseCount EQUAL 0 AND rootCount EQUAL 0)
      message(FATAL_ERROR "PATCH_LOG_KEY needs release keys or root keys: only a signed list names a release")
    endif()
    _launch_verifier_key(PATCH_LOG_KEY "${arg_LOG}" 1 "patchlist keygen --log ORIGIN NAME" log)
  endif()
  file(CONFIGURE OUTPUT "${header}" CONTENT
"// Made by the build from PATCH_RELEASE_KEYS (or PATCH_PUBLIC_KEYS), PATCH_RELEASE_THRESHOLD and
// PATCH_REFRESH_KEYS: the keys whose signatures this launcher requires on the manifest. No release
// keys and no root keys: the manifest is taken unsigned.
#pragma once

#include \"Framework/Signature.h\"

#include <array>
#include <cstddef>

inline constexpr std::array<fw::P256Point, ${releaseFiles}> RELEASE_KEYS = {{
${release}}};
inline constexpr size_t RELEASE_THRESHOLD = ${arg_THRESHOLD};
inline constexpr std::array<fw::P256Point, ${refreshFiles}> REFRESH_KEYS = {{
${refresh}}};
// PATCH_ROOT_KEYS and PATCH_ROOT_THRESHOLD: with root keys the list's key set names the keys above.
inline constexpr std::array<fw::P256Point, ${rootFiles}> ROOT_KEYS = {{
${root}}};
inline constexpr size_t ROOT_THRESHOLD = ${arg_ROOT_THRESHOLD};
// PATCH_LOG_KEY: the verifier key of the release log whose proof every list must carry; empty: none.
inline constexpr char LOG_KEY[] = \"${log}\";
// PATCH_WITNESS_KEYS and PATCH_WITNESS_THRESHOLD: the witnesses that must have cosigned the log's
// checkpoint, at least the threshold of them.
inline constexpr std::array<const char*, ${witnessFiles}> WITNESS_KEYS = {{
${witnesses}}};
inline constexpr size_t WITNESS_THRESHOLD = ${arg_WITNESS_THRESHOLD};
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
