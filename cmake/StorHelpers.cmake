# Shared build rules: warnings, sanitizers, and the library/test conventions every folder uses.

add_library(stor_options INTERFACE)
target_compile_options(stor_options INTERFACE -Wall -Wextra)
if(STOR_WERROR)
  target_compile_options(stor_options INTERFACE -Werror)
endif()
if(STOR_FUZZ AND NOT STOR_WINDOWS)
  # Coverage for the fuzzer in every library; the fuzz targets add the fuzzer's main when they link.
  target_compile_options(stor_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(stor_options INTERFACE -fsanitize=address,undefined)
elseif(STOR_SANITIZE AND NOT STOR_WINDOWS)
  target_compile_options(stor_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(stor_options INTERFACE -fsanitize=address,undefined)
endif()
if(STOR_WINDOWS)
  # Link the C++ runtime and winpthread statically so the cross-built binaries need no mingw DLLs beside them.
  target_link_options(stor_options INTERFACE -static)
endif()
target_include_directories(stor_options INTERFACE ${PROJECT_SOURCE_DIR})

# stor_library(<name> [LIBS <deps>...])
# A static library of every .cpp directly in the calling folder (tests/ excluded).
function(stor_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC stor_options ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE stor_options ${ARG_LIBS})
  endif()
endfunction()

# stor_tests(<name> [LIBS <deps>...])
# One GoogleTest program of every .cpp in the calling folder's tests/ folder, registered with CTest.
# Each test runs with its own fresh machine root (STOR_ROOT) so tests never see each other's state.
function(stor_tests name)
  if(STOR_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE stor_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Tests that read files of the source tree (scenarios, scripts) find it here, not through __FILE__,
  # which a compiler cache may have made relative to the build folder.
  target_compile_definitions(${name} PRIVATE STOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "STOR_TEST_BIN_DIR=${CMAKE_BINARY_DIR}")
endfunction()
