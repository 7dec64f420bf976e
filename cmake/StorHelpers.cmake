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
elseif(STOR_TSAN AND NOT STOR_WINDOWS)
  target_compile_options(stor_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(stor_options INTERFACE -fsanitize=thread)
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

# stor_tests(<name> [LIBS <deps>...] [PORTABLE <files>...])
# One GoogleTest program of the calling folder's tests/ folder, registered with CTest.
# On Linux it holds every .cpp there, and each test program that starts without STOR_ROOT makes a fresh
# machine root of its own (cmake/TestMachineRoot.cpp); CTest runs every test in its own process, so tests
# never see each other's state. PORTABLE names the files (test sources and the helpers they need, relative to
# tests/) that use nothing of the Linux simulated machine: the x86_64 Windows flavour builds only those, and
# CTest runs them under Wine. A file not named there is Linux-only.
function(stor_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;PORTABLE" ${ARGN})
  if(STOR_WINDOWS)
    if(NOT STOR_WINDOWS_TESTS OR NOT ARG_PORTABLE)
      return()
    endif()
    list(TRANSFORM ARG_PORTABLE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    # Portable files may stand in a folder of their own below tests/; Linux runs them too.
    list(TRANSFORM ARG_PORTABLE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/ OUTPUT_VARIABLE portable)
    list(APPEND srcs ${portable})
    list(REMOVE_DUPLICATES srcs)
    if(NOT srcs)
      return()
    endif()
  endif()
  if(NOT STOR_WINDOWS)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/cmake/TestMachineRoot.cpp)
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE stor_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Tests that read files of the source tree (scenarios, scripts) find it here, not through __FILE__,
  # which a compiler cache may have made relative to the build folder.
  target_compile_definitions(${name} PRIVATE STOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(STOR_WINDOWS)
    # The cross compiler's -O3 inlining of vector growth trips false bounds warnings in test fixtures.
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow -Wno-restrict)
    # Listed when CTest runs, under the emulator, so building the Windows flavour never needs Wine.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "STOR_TEST_BIN_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()
