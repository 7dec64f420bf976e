set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Wine runs the 64-bit Windows programs here: CTest starts the flavour's portable tests through it, by way of
# scripts/wine-run.sh (which tries again a start where Wine ended before the program ran).
find_program(STOR_WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(STOR_BASH_PROGRAM NAMES bash NO_CMAKE_FIND_ROOT_PATH)
if(STOR_WINE_PROGRAM AND STOR_BASH_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${STOR_BASH_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh
      ${STOR_WINE_PROGRAM})
endif()
