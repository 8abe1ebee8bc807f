# Bundle layout the code expects: Contents/{MacOS,Frameworks,Resources}.
set(ZATRA_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Zatra.app")
set(ZATRA_CONTENTS_DIR "${ZATRA_BUNDLE_DIR}/Contents")
set(ZATRA_MACOS_DIR "${ZATRA_CONTENTS_DIR}/MacOS")
set(ZATRA_FRAMEWORKS_DIR "${ZATRA_CONTENTS_DIR}/Frameworks")
set(ZATRA_RESOURCES_DIR "${ZATRA_CONTENTS_DIR}/Resources")
file(MAKE_DIRECTORY "${ZATRA_MACOS_DIR}" "${ZATRA_FRAMEWORKS_DIR}" "${ZATRA_RESOURCES_DIR}")

# Folders the install makes (and the package records) are 0755 whatever the
# builder's umask: the installer trusts a file only when no one else can write a folder above it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(ZATRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Sanitized programs carry millions of relative relocations: packed, each of
# the hundred test programs is a quarter smaller on disk and faster to load.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" ZATRA_LINKER_PACKS_RELOCS)
if(ZATRA_LINKER_PACKS_RELOCS)
  add_link_options("LINKER:-z,pack-relative-relocs")
endif()
add_compile_definitions(QT_NO_KEYWORDS)

# Every test runs on a session bus and keyring of its own.
set(ZATRA_TEST_LAUNCHER "${CMAKE_SOURCE_DIR}/scripts/isolated-test.sh")

# zatra_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One QtTest executable per behaviour area; run offscreen by ctest.
function(zatra_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zatra_test_support ${T_LIBS})
  # A rebuilt layers library needs no relink of every test.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests" LINK_DEPENDS_NO_SHARED ON)
  add_test(NAME ${name} COMMAND ${ZATRA_TEST_LAUNCHER} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZATRA_TEST_BUNDLE=${ZATRA_CONTENTS_DIR};ZATRA_TEST_SOURCE=${CMAKE_SOURCE_DIR};ZATRA_TEST_BUILD=${CMAKE_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# One test per tst_*.cpp in the calling folder, each linking LIBS.
function(zatra_add_folder_tests)
  cmake_parse_arguments(F "" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    if(F_TIMEOUT)
      zatra_add_test(${name} SOURCES ${source} LIBS ${F_LIBS} TIMEOUT ${F_TIMEOUT})
    else()
      zatra_add_test(${name} SOURCES ${source} LIBS ${F_LIBS})
    endif()
  endforeach()
endfunction()
