# Shared build rules: warnings, sanitizers, and the library/test conventions every folder uses.

add_library(stor_options INTERFACE)
target_compile_options(stor_options INTERFACE -Wall -Wextra)
if(STOR_WERROR)
  target_compile_options(stor_options INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # kyxx.h's entry points keep C linkage and return the library's result record, as its callers expect.
  target_compile_options(stor_options INTERFACE -Wno-return-type-c-linkage)
  # With clang the AddressSanitizer builds' programs and libraries share one sanitizer runtime, a shared library
  # as with gcc: our shared libraries leave its symbols to it (they link with --no-undefined), and a JVM can
  # preload it. (clang's shared ThreadSanitizer runtime does not start here; that build stays with gcc.)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
    OUTPUT_VARIABLE stor_sanitizer_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(stor_shared_sanitizer -shared-libsan -Wl,-rpath,${stor_sanitizer_dir})
  # lld links the large test programs in a fraction of the GNU linker's time; one thread each, since the
  # build already links several at once.
  add_link_options(-fuse-ld=lld -Wl,--threads=1)
endif()
if((STOR_SANITIZE OR STOR_FUZZ) AND NOT STOR_WINDOWS)
  target_compile_options(stor_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(stor_options INTERFACE -fsanitize=address,undefined ${stor_shared_sanitizer})
  if(STOR_FUZZ)
    # Coverage for the fuzzer in the libraries and the fuzz targets, so that the build that runs the tests also
    # builds the fuzz targets: those add the fuzzer's main when they link, and every other program runs with the
    # sanitizer runtime's empty coverage hooks. The other programs' own code (the tests above all) goes without:
    # no fuzzer runs it, and the hooks cost it a sixth of its compile time. A target that shares a precompiled
    # header with programs (stor_test_base) sets STOR_NO_FUZZ_COVERAGE to match them.
    set(uncovered $<OR:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<BOOL:$<TARGET_PROPERTY:STOR_NO_FUZZ_COVERAGE>>>)
    target_compile_options(stor_options INTERFACE
      $<$<OR:$<BOOL:$<TARGET_PROPERTY:STOR_FUZZ_TARGET>>,$<NOT:${uncovered}>>:-fsanitize=fuzzer-no-link>)
  endif()
elseif(STOR_TSAN AND NOT STOR_WINDOWS)
  target_compile_options(stor_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(stor_options INTERFACE -fsanitize=thread)
endif()
# A target whose functions take enumeration arguments as whatever number a caller passed, and check them before
# use, sets STOR_RAW_ENUM_ARGUMENTS: clang's enumeration check would otherwise stop in the thunks that pass such
# an argument on, before that check runs. (gcc has no such check.)
target_compile_options(stor_options INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:Clang>,$<BOOL:$<TARGET_PROPERTY:STOR_RAW_ENUM_ARGUMENTS>>>:-fno-sanitize=enum>)
if(STOR_WINDOWS)
  # Link the C++ runtime and winpthread statically so the cross-built binaries need no mingw DLLs beside them.
  target_link_options(stor_options INTERFACE -static)
endif()
target_include_directories(stor_options INTERFACE ${PROJECT_SOURCE_DIR})

# The compiler cache takes files built with a precompiled header only when told to be lenient about it.
set(STOR_PCH_LAUNCHER)
if(CCACHE_PROGRAM)
  set(STOR_PCH_LAUNCHER
    "env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
endif()

# The Windows flavour's precompiled header: the Windows API, platform/win32.h with <windows.h> and the rest of
# the SDK behind it. Parsing it is about half the compile time of a file that includes it. It holds nothing
# else: standard headers in front of a file's own includes change what the cross compiler inlines in many
# files (and so the code, and the warnings it gives); win32.h in front changes the code of only a few, which
# build without it. A file that does not include win32.h pays for loading it and gains nothing, so a target
# whose files mostly do without it builds without. Loading the header costs far less than parsing it, but
# not nothing: its file is about 60 MB.
set(STOR_WINDOWS_PCH_HEADERS <platform/win32.h>)

# stor_folders_below(<var> <folder>...): the folders named and every folder the build adds below them.
function(stor_folders_below var)
  set(queue ${ARGN})
  set(found)
  while(queue)
    list(POP_FRONT queue folder)
    list(APPEND found ${folder})
    get_directory_property(subfolders DIRECTORY ${folder} SUBDIRECTORIES)
    list(APPEND queue ${subfolders})
  endwhile()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# stor_windows_pch(<folder>... [EXCEPT <target>...] [SKIP <file>...]): in the Windows flavour, every library
# and program the folders (and the folders below them) add, but the EXCEPT ones, compiles with the one
# precompiled header, built once here. They all share its flags (the release level, warnings); a target's own
# macros and system include folders touch none of its headers. Targets with a precompiled header of their own
# (the test programs) keep it. The SKIP files (relative to the source tree) compile without it: their code
# would change with win32.h in front (see the call in the top CMakeLists.txt).
function(stor_windows_pch)
  cmake_parse_arguments(ARG "" "" "EXCEPT;SKIP" ${ARGN})
  list(TRANSFORM ARG_SKIP PREPEND ${PROJECT_SOURCE_DIR}/)
  add_library(stor_windows_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/WindowsPrecompiled.cpp)
  target_link_libraries(stor_windows_pch PRIVATE stor_options)
  target_precompile_headers(stor_windows_pch PRIVATE ${STOR_WINDOWS_PCH_HEADERS})
  if(STOR_PCH_LAUNCHER)
    set_target_properties(stor_windows_pch PROPERTIES CXX_COMPILER_LAUNCHER "${STOR_PCH_LAUNCHER}")
  endif()
  stor_folders_below(folders ${ARG_UNPARSED_ARGUMENTS})
  foreach(folder IN LISTS folders)
    if(ARG_SKIP)
      # Nor can they share a unity batch, which would put another file's headers in front of theirs.
      set_source_files_properties(${ARG_SKIP} DIRECTORY ${folder}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(target IN_LIST ARG_EXCEPT
         OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      if(own OR reused)
        continue()
      endif()
      target_precompile_headers(${target} REUSE_FROM stor_windows_pch)
      if(STOR_PCH_LAUNCHER)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${STOR_PCH_LAUNCHER}")
      endif()
    endforeach()
  endforeach()
endfunction()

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

# The test programs' common part, compiled once per build rather than once per program: the machine root of
# the Linux tests, and GoogleTest's header precompiled (parsing it is a good part of each test file's cost).
# The test programs reuse the precompiled header, so their flags stay those of this target.
function(stor_test_base)
  if(TARGET stor_test_base)
    return()
  endif()
  if(STOR_WINDOWS)
    add_library(stor_test_base OBJECT ${PROJECT_SOURCE_DIR}/cmake/TestPrecompiled.cpp)
    # The test programs' own code is built for debugging (-Og), not at the release level their libraries
    # keep: a third cheaper to compile, and clear of the false bounds warnings the cross compiler's -O3
    # inlining of vector growth trips in test fixtures.
    target_compile_options(stor_test_base PUBLIC
      -Og -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow -Wno-restrict)
  else()
    add_library(stor_test_base OBJECT ${PROJECT_SOURCE_DIR}/cmake/TestMachineRoot.cpp)
    # Compiled as the programs' own code (-fPIE, not a library's -fPIC), which the header must match.
    set_target_properties(stor_test_base PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(stor_test_base PRIVATE -fPIE)
  endif()
  target_link_libraries(stor_test_base PUBLIC stor_options GTest::gtest)
  set_target_properties(stor_test_base PROPERTIES STOR_NO_FUZZ_COVERAGE ON)
  target_compile_definitions(stor_test_base PUBLIC STOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_precompile_headers(stor_test_base PRIVATE <gtest/gtest.h>)
  if(STOR_PCH_LAUNCHER)
    set_target_properties(stor_test_base PROPERTIES CXX_COMPILER_LAUNCHER "${STOR_PCH_LAUNCHER}")
  endif()
endfunction()

# stor_tests(<name> [LIBS <deps>...] [PORTABLE <files>...] [THREADED <files>...])
# One GoogleTest program of the calling folder's tests/ folder, registered with CTest.
# On Linux it holds every .cpp there, and each test program makes a fresh machine root of its own, whatever
# STOR_ROOT holds when it starts (cmake/TestMachineRoot.cpp); CTest runs every test in its own process, so
# tests never see each other's state. PORTABLE names the files (test sources and the helpers they need,
# relative to tests/) that use nothing of the Linux simulated machine: the x86_64 Windows flavour builds only
# those, and CTest runs them under Wine. A file not named there is Linux-only.
# THREADED names, the same way, the files whose tests exercise threads and processes at once (workers,
# refreshes, notifications, hosted servers and services): the ThreadSanitizer build (STOR_TSAN) compiles only
# those, and makes no program at all of a folder that names none, so every test it registers is one of them
# and its job runs the whole build. Keep a file's tests of other kinds in a file of their own.
function(stor_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;PORTABLE;THREADED" ${ARGN})
  if(STOR_WINDOWS)
    if(NOT STOR_WINDOWS_TESTS OR NOT ARG_PORTABLE)
      return()
    endif()
    list(TRANSFORM ARG_PORTABLE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/ OUTPUT_VARIABLE srcs)
  elseif(STOR_TSAN)
    if(NOT ARG_THREADED)
      return()
    endif()
    list(TRANSFORM ARG_THREADED PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    # Portable and threaded files may stand in a folder of their own below tests/; this build runs them too.
    list(TRANSFORM ARG_PORTABLE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/ OUTPUT_VARIABLE portable)
    list(TRANSFORM ARG_THREADED PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/ OUTPUT_VARIABLE threaded)
    list(APPEND srcs ${portable} ${threaded})
    list(REMOVE_DUPLICATES srcs)
    if(NOT srcs)
      return()
    endif()
  endif()
  stor_test_base()
  add_executable(${name} ${srcs})
  # Tests that read files of the source tree (scenarios, scripts) find it through STOR_SOURCE_DIR (from
  # stor_test_base), not through __FILE__, which a compiler cache may have made relative to the build folder.
  target_link_libraries(${name} PRIVATE stor_test_base ${ARG_LIBS} GTest::gtest_main)
  if(NOT STOR_WINDOWS)
    # The Windows flavour compiles GoogleTest from source; no portable test uses the mocking library.
    target_link_libraries(${name} PRIVATE GTest::gmock)
    # CTest starts the program once for every test, and a position-independent program of this size spends
    # most of its start applying its relocations: linked at fixed addresses it starts in about two thirds of
    # the CPU time. The ThreadSanitizer build keeps the default.
    if(NOT STOR_TSAN)
      target_link_options(${name} PRIVATE -no-pie)
    endif()
  endif()
  target_precompile_headers(${name} REUSE_FROM stor_test_base)
  get_target_property(launcher stor_test_base CXX_COMPILER_LAUNCHER)
  if(launcher)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
  endif()
  if(STOR_WINDOWS)
    # Listed when CTest runs, under the emulator, so building the Windows flavour never needs Wine.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "STOR_TEST_BIN_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# stor_unity_skip(<file>...): in a unity build the files named (relative to the source tree) compile alone, in
# whichever folder's target they are.
function(stor_unity_skip)
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  stor_folders_below(folders ${PROJECT_SOURCE_DIR})
  foreach(folder IN LISTS folders)
    set_source_files_properties(${files} DIRECTORY ${folder} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
