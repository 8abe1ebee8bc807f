# Fails when a file of a lib/ layer includes a header of a layer above it.
# Usage: cmake -DZATRA_LIB_DIR=<lib> -P check_layers.cmake
# Layers, bottom up: core; ui; the feature folders, where routes (the route
# and page names) comes first and includes no other, and account comes next
# (connection and shell may include it and each other; it includes neither);
# app.
# An include is resolved as the compiler finds it, so "../../app/x.h" and
# "app/x.h" count alike: beside the including file first, then below lib/.
cmake_minimum_required(VERSION 3.25)
get_filename_component(ZATRA_LIB_DIR "${ZATRA_LIB_DIR}" ABSOLUTE)
if(NOT ZATRA_LIB_DIR)
  message(FATAL_ERROR "ZATRA_LIB_DIR is not set")
endif()

set(forbidden_core ui routes shell account connection app)
set(forbidden_ui routes shell account connection app)
set(forbidden_routes account connection shell app)
set(forbidden_account connection shell app)
set(forbidden_connection app)
set(forbidden_shell app)

# The lib/ path the include names, resolved from the including file's folder;
# empty when it names nothing below lib/.
function(resolve_include out file_dir name quoted)
  set(candidates)
  if(quoted)
    list(APPEND candidates "${file_dir}")
  endif()
  list(APPEND candidates "${ZATRA_LIB_DIR}")
  set(found)
  foreach(base ${candidates})
    cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE path)
    if(EXISTS "${path}")
      set(found "${path}")
      break()
    endif()
  endforeach()
  # A header not there yet counts beside the file when the name starts with
  # "./" or "../", else below lib/.
  if(NOT found)
    set(base "${ZATRA_LIB_DIR}")
    if(quoted AND name MATCHES "^\\.\\.?/")
      set(base "${file_dir}")
    endif()
    cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE found)
  endif()
  cmake_path(IS_PREFIX ZATRA_LIB_DIR "${found}" NORMALIZE inside)
  if(inside)
    file(RELATIVE_PATH relative "${ZATRA_LIB_DIR}" "${found}")
    set(${out} "${relative}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(violations)
foreach(layer core ui routes shell account connection)
  file(GLOB_RECURSE files "${ZATRA_LIB_DIR}/${layer}/*.h" "${ZATRA_LIB_DIR}/${layer}/*.cpp")
  foreach(file ${files})
    get_filename_component(file_dir "${file}" DIRECTORY)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        resolve_include(target "${file_dir}" "${CMAKE_MATCH_1}" TRUE)
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        resolve_include(target "${file_dir}" "${CMAKE_MATCH_1}" FALSE)
      else()
        continue()
      endif()
      if(NOT target MATCHES "^([^/]+)/")
        continue()
      endif()
      if(CMAKE_MATCH_1 IN_LIST forbidden_${layer})
        file(RELATIVE_PATH shown "${ZATRA_LIB_DIR}" "${file}")
        list(APPEND violations "lib/${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "A layer of lib/ includes a layer above it:\n  ${text}")
endif()
