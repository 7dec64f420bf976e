#!/usr/bin/env bash
# Sets up the machine, builds the system and runs its main job: tarncfg's configuration report
# (tarncfg GETCONFIG 1) of a simulated SAS controller with a RAID 1, a RAID 10, a hot spare and an SES-2
# enclosure (scripts/main-job-scenario.txt), served by the tarnsim daemon on a fresh machine root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=${STOR_BUILD_DIR:-build}/main-job
jobs=${STOR_JOBS:-$(nproc)}
# The build's output (the compiler's warnings too: they are the test build's business, scripts/test.sh) goes
# to a log, shown only when the build fails, so that the job's own lines are what the user reads.
mkdir -p "$build"
build_log=$build/build.log
echo "main-job: building tarncfg and tarnsim in $build (output in $build_log)"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOR_WERROR=OFF &&
  cmake --build "$build" -j "$jobs" --target tarncfg tarnsim; } > "$build_log" 2>&1; then
  cat "$build_log" >&2
  echo "main-job: the build failed (its output above, kept in $build_log)" >&2
  exit 1
fi

# A fresh machine: registry, named mutexes and device endpoints all live under this folder.
root=$(mktemp -d "${TMPDIR:-/tmp}/storsuite-main-job.XXXXXX")
sim_pid=
stop_simulator() {
  if [[ -n "$sim_pid" ]]; then
    "$build/sim/tarn/tarnsim" --root "$root" ctl stop > /dev/null 2>&1 || kill "$sim_pid" 2> /dev/null || true
    wait "$sim_pid" 2> /dev/null || true
    sim_pid=
  fi
}
cleanup() {
  stop_simulator
  rm -rf "$root"
}
trap cleanup EXIT

echo "main-job: starting tarnsim with scripts/main-job-scenario.txt on machine root $root"
"$build/sim/tarn/tarnsim" --root "$root" --scenario scripts/main-job-scenario.txt --reset \
  > "$root/tarnsim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do
  grep -q "tarnsim: serving" "$root/tarnsim.out" 2> /dev/null && break
  if ! kill -0 "$sim_pid" 2> /dev/null; then
    cat "$root/tarnsim.out" >&2
    echo "main-job: tarnsim did not start" >&2
    sim_pid=
    exit 1
  fi
  sleep 0.1
done
if ! grep -q "tarnsim: serving" "$root/tarnsim.out"; then
  echo "main-job: tarnsim did not start serving in time" >&2
  exit 1
fi
cat "$root/tarnsim.out"

echo "main-job: tarncfg GETCONFIG 1"
echo
status=0
STOR_ROOT="$root" "$build/tarncfg/tarncfg" GETCONFIG 1 || status=$?

stop_simulator
echo
echo "main-job: tarncfg exited with $status; simulator stopped"
exit "$status"
