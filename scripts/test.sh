#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the Windows flavour of every library and program, cross-compiled against the mingw-w64 headers, for
#      i686 (compile and link only: 32-bit programs cannot run here) and x86_64 (with the portable tests);
#   2. the native build (clang) with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors, its
#      code also instrumented for the fuzzer so that it builds the fuzz targets of fuzz/ too;
#   3. under Wine, in a private prefix made for this run: the x86_64 flavour's portable tests, and each
#      Windows program started as a user would, compared with the Linux build's program;
#   4. CTest over the native build, and the threaded tests again under ThreadSanitizer;
#   5. the fuzz smoke: every target of fuzz/, from the native build, for a short fixed time (fuzz/smoke.sh; its
#      summary is last).
# Every test runs on the machine as a fresh one would show it (see fresh below).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The builds run with the compilers' heaps in transparent huge pages where the kernel gives them on request:
# far fewer page faults, and about a third less CPU time for clang (a tenth for gcc). Only the builds: the
# programs under test and the benchmarks keep the machine's usual memory.
compile=(env "GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1")

# The Windows, native and ThreadSanitizer builds compile each folder's files in batches, parsing the headers they
# share once a batch: a third less CPU time (the files that cannot share a batch are listed in the top
# CMakeLists.txt). bench-check's build compiles file by file, so a missing #include that a batch would hide
# still shows in CI.
unity=(-DCMAKE_UNITY_BUILD=ON)

jobs=$(nproc)
build=${STOR_BUILD_DIR:-build}
mkdir -p "$build"

# The CPU time (user + system, of everything the phase ran) each phase took, printed as it ends: CI's
# limit is on the whole run's CPU time, so this is where its cost shows.
cpu_before=0
phase() {
  times > "$build/.times"
  local cpu
  cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } printf "%d", n }' \
    "$build/.times")
  echo "test.sh: $1: $((cpu - cpu_before)) CPU-seconds"
  cpu_before=$cpu
}

# The tests see the machine as a fresh one would: HOME an empty folder, made anew for each phase, and, where
# this user may have a mount namespace of its own (root may), an empty /var/lib/snmp, where the SNMP tools
# keep their state. A test that leans on what an earlier run left there then fails on every machine, not
# only on a fresh one. The builds keep the real HOME: the compiler cache lives there.
fresh_home="$PWD/$build/fresh-home"
fresh_snmp_state=no
if [[ $(id -u) -eq 0 && -d /var/lib/snmp ]] && unshare -m true 2> /dev/null; then
  fresh_snmp_state=yes
fi
new_fresh_home() {
  rm -rf "$fresh_home"
  mkdir -p "$fresh_home"
}
# fresh <command> <words...>: runs the command with HOME the empty folder and, where it can, an empty
# /var/lib/snmp of its own.
fresh() {
  if [[ $fresh_snmp_state == yes ]]; then
    HOME="$fresh_home" unshare -m sh -c 'mount -t tmpfs -o mode=0755 fresh-snmp-state /var/lib/snmp && exec "$@"' \
      fresh "$@"
  else
    HOME="$fresh_home" "$@"
  fi
}
if [[ $fresh_snmp_state == yes ]]; then
  echo "test.sh: the tests run with HOME an empty folder and an empty /var/lib/snmp"
else
  echo "test.sh: the tests run with HOME an empty folder; /var/lib/snmp stays as it is (no mount namespace here)"
fi

for arch in i686 x86_64; do
  cmake -S . -B "$build/win-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOR_WERROR=ON "${unity[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$arch.cmake" > /dev/null
  "${compile[@]}" cmake --build "$build/win-$arch" -j "$jobs"
  phase "Windows $arch build"
done

# Debug builds with line tables only (-g1): the sanitizers' reports keep their files and lines, and the two
# builds compile a fifth faster than with full debug information. clang compiles the sanitized code in about
# half gcc's time, and its programs start in a third of the time (CTest starts one for every test).
debug_flags=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
CC=clang CXX=clang++ cmake -S . -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTOR_WERROR=ON \
  -DSTOR_SANITIZE=ON -DSTOR_FUZZ=ON "${debug_flags[@]}" "${unity[@]}" > /dev/null
"${compile[@]}" cmake --build "$build/native" -j "$jobs"
ln -sf "$build/native/compile_commands.json" compile_commands.json
phase "native build"

# Wine: a prefix of this run's own, no display, quiet; one wine server for the whole phase, which runs with
# the empty HOME (the prefix holds Wine's own state).
new_fresh_home
(
  export HOME="$fresh_home"
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
  export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  rm -rf "$WINEPREFIX"
  "$wine" wineboot -i > /dev/null 2>&1
  "$wineserver" -w
  "$wineserver" -p
  # The first program of a server session starts Wine's own background services, which keep the standard
  # handles they inherit open for the whole session: let a program with no output start them, so that no
  # test's output pipe is held open after the test has ended.
  "$wine" cmd /c exit < /dev/null > /dev/null 2>&1
  trap '"$wineserver" -k 2> /dev/null || true' EXIT
  ctest --test-dir "$build/win-x86_64" --output-on-failure -j "$jobs" --timeout 300
  bash scripts/wine-smoke.sh "$build/native" "$build/win-x86_64"
)
phase "Wine tests and smoke"

bash scripts/bench-check.sh "$build"
phase "bench-check"
# A quarantine of 64 MB instead of 256 (freed memory held back from reuse, so that a use after free is caught):
# more than any test frees between a free and a late use, and the heavy tests no longer touch a fresh quarter
# gigabyte each, which cost them a third of their CPU time.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
new_fresh_home
fresh ctest --test-dir "$build/native" --output-on-failure -j "$jobs" --timeout 300
phase "native tests"

# ThreadSanitizer: the threaded tests (the VDS provider's workers, refreshes, notifications and unload; its
# server program; the platform's hosted programs, activation and services; vdssim) in a build of their own,
# since it cannot be combined with AddressSanitizer. gcc's: clang's runtime here cannot be the shared library
# that our shared libraries need.
cmake -S . -B "$build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTOR_WERROR=ON -DSTOR_TSAN=ON \
  "${debug_flags[@]}" "${unity[@]}" > /dev/null
"${compile[@]}" cmake --build "$build/tsan" -j "$jobs" --target vds_tests platform_tests vdssim_tests vykhwprv_tests
phase "ThreadSanitizer build"
# That build registers only the tests of the files each folder names THREADED (cmake/StorHelpers.cmake).
new_fresh_home
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  fresh ctest --test-dir "$build/tsan" --output-on-failure -j "$jobs" --timeout 300
phase "ThreadSanitizer tests"

new_fresh_home
fresh bash fuzz/smoke.sh "$build/native"
phase "fuzz smoke"
