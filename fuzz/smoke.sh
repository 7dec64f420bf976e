#!/usr/bin/env bash
# The fuzz smoke CI runs after the tests: runs every target of fuzz/ from its seed corpus, as many at once as
# the machine has cores, for a fixed number of inputs drawn from a fixed seed, or a short time where the target
# is too slow for that many. A crash, hang, leak or sanitizer report fails the run and prints the input.
#   bash fuzz/smoke.sh [BUILD]
# BUILD is a build folder configured with STOR_FUZZ=ON (CI passes its native build, which builds the targets
# with everything else); without it the targets are built in <build>/fuzz (clang, STOR_FUZZ=ON, incrementally).
#   STOR_FUZZ_RUNS      inputs per target, the seeds included (default 20000)
#   STOR_FUZZ_SECONDS   seconds at most per target (default 10)
#   STOR_FUZZ_TARGETS   names of the targets to run (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
inputs=${STOR_FUZZ_RUNS:-20000}
seconds=${STOR_FUZZ_SECONDS:-10}
jobs=$(nproc)

if [[ -n "${1:-}" ]]; then
  build=$1
else
  build=${STOR_BUILD_DIR:-build}/fuzz
  # Line tables only: a report keeps its files and lines, and the build is cheaper than with full debug information.
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOR_FUZZ=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" > /dev/null
fi
cmake --build "$build" --target fuzz -j "$jobs"

if [[ -n "${STOR_FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<< "$STOR_FUZZ_TARGETS"
else
  targets=()
  for program in "$build"/fuzz/fuzz_*; do
    name=${program##*/fuzz_}
    [[ "$name" == make_corpora ]] || targets+=("$name")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target: new inputs go to a scratch folder, the seed corpus is only read. Failures leave
# crash-*, leak-*, timeout-* or oom-* files in the target's folder. The fixed seed makes the inputs of a target
# that finishes its runs the same in every run of the smoke, on any machine: an input that fails, fails again.
# Slower targets (those over the controller above all, at tens of inputs a second) stop at the time limit.
run_target() {
  local name=$1 dir="$work/$1"
  mkdir -p "$dir/new"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$name" -seed=1 -runs="$inputs" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/" "$dir/new" "fuzz/corpus/$name" > "$dir/log" 2>&1
  echo $? > "$dir/rc"
}
export -f run_target
export build inputs seconds work

start=$SECONDS
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {}

failed=0
for name in "${targets[@]}"; do
  dir="$work/$name"
  runs=$(grep -o 'Done [0-9]* runs' "$dir/log" | tail -1 || true)
  if [[ "$(cat "$dir/rc")" == 0 ]]; then
    echo "fuzz: $name: ok (${runs:-no summary})"
    continue
  fi
  failed=1
  echo "fuzz: $name: FAILED"
  grep -E -A40 '==[0-9]+==ERROR|runtime error|ALARM|Timeout|out-of-memory|Leak' "$dir/log" | head -80 || tail -40 "$dir/log"
  for input in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
    [[ -e "$input" ]] || continue
    echo "fuzz: $name: input ${input##*/} ($(stat -c %s "$input") bytes), base64:"
    base64 -w 100 "$input" | head -200
  done
done
count="${#targets[@]} targets"
((${#targets[@]} != 1)) || count="1 target"
echo "fuzz: $count, ${inputs} inputs or ${seconds}s each, $((SECONDS - start))s in all"
exit $failed
