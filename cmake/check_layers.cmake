# Fails when a file of a lib/ layer includes a header of a layer above it.
# Usage: cmake -DZATRA_LIB_DIR=<lib> -P check_layers.cmake
# Layers, bottom up: core; ui; the feature folders shell, account and
# connection (which may include each other); app.
get_filename_component(ZATRA_LIB_DIR "${ZATRA_LIB_DIR}" ABSOLUTE)
if(NOT ZATRA_LIB_DIR)
  message(FATAL_ERROR "ZATRA_LIB_DIR is not set")
endif()

set(forbidden_core "ui|shell|account|connection|app")
set(forbidden_ui "shell|account|connection|app")
set(forbidden_shell "app")
set(forbidden_account "app")
set(forbidden_connection "app")

set(violations)
foreach(layer core ui shell account connection)
  file(GLOB_RECURSE files "${ZATRA_LIB_DIR}/${layer}/*.h" "${ZATRA_LIB_DIR}/${layer}/*.cpp")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      if(line MATCHES "\"(${forbidden_${layer}})/")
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
