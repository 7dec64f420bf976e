#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the Windows flavour of every library and program, cross-compiled against the mingw-w64 headers
#      (compile and link only: nothing of it runs here);
#   2. the native build with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors;
#   3. CTest over the native build;
#   4. the fuzz smoke: every target of fuzz/ for a short fixed time (fuzz/smoke.sh; its summary is last).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
build=${STOR_BUILD_DIR:-build}

for arch in i686 x86_64; do
  cmake -S . -B "$build/win-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOR_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$arch.cmake" > /dev/null
  cmake --build "$build/win-$arch" -j "$jobs"
done

cmake -S . -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTOR_WERROR=ON -DSTOR_SANITIZE=ON > /dev/null
cmake --build "$build/native" -j "$jobs"
ln -sf "$build/native/compile_commands.json" compile_commands.json

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build/native" --output-on-failure -j "$jobs" --timeout 300

bash fuzz/smoke.sh
