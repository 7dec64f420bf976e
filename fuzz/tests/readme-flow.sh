#!/usr/bin/env bash
# What fuzz/README.md shows a user, run from the source folder against this build's targets:
# - the smoke of the targets STOR_FUZZ_TARGETS names, here one, ends with its summary line;
# - the command lines of "Running a target for hours" as they are printed there, but for the build folder,
#   the working folder (a private one for /tmp/work), the length (a few inputs per job, not four hours) and
#   the width (two jobs, not eight): they end with status 0, and every job's log lands in the working
#   folder, none in the repository's.
#   readme-flow.sh <source folder> <build folder configured with STOR_FUZZ=ON>
set -u
source_dir=$1
source "$source_dir/scripts/tests/readme-lines.sh"
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-readme-flow.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$source_dir" || fail "no source folder $source_dir"

# One target: its summary counts it in the singular.
STOR_FUZZ_TARGETS=numbers STOR_FUZZ_RUNS=200 bash fuzz/smoke.sh "$build_dir" > "$work/smoke" 2>&1 ||
  fail "the smoke of one target failed: $(tail -20 "$work/smoke")"
summary=$(tail -1 "$work/smoke")
echo "$summary"
[[ "$summary" == "fuzz: 1 target, 200 inputs or 10s each, "* ]] ||
  fail "the smoke's summary reads \"$summary\""

readme_lines fuzz/README.md "## Running a target for hours" > "$work/lines"
grep -q -- '-jobs=8 -workers=8' "$work/lines" || fail "fuzz/README.md's long run has no -jobs=8 -workers=8"
grep -q -- '-max_total_time=14400' "$work/lines" || fail "fuzz/README.md's long run has no -max_total_time"
logs_before=$(ls fuzz-*.log 2> /dev/null | wc -l)
n=0
while IFS= read -r line <&3; do
  n=$((n + 1))
  line=${line//'/tmp/work'/$work/run}
  line=${line//'$repo/build/fuzz'/@BUILD@}
  line=${line//build\/fuzz/@BUILD@}
  line=${line//@BUILD@/$build_dir}
  line=${line//-max_total_time=14400/-runs=20}
  line=${line//-jobs=8 -workers=8/-jobs=2 -workers=2}
  echo "\$ $line"
  eval "$line" < /dev/null > "$work/$n.out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "line $n ended with status $status: $line"$'\n'"$(tail -20 "$work/$n.out")"
done 3< "$work/lines"
cd "$source_dir" || fail "no source folder $source_dir"

for job in 0 1; do
  [ -s "$work/run/fuzz-$job.log" ] || fail "job $job wrote no fuzz-$job.log into the working folder"
  grep -q '^Done [0-9]* runs' "$work/run/fuzz-$job.log" ||
    fail "job $job did not finish: $(tail "$work/run/fuzz-$job.log")"
done
[ "$(ls fuzz-*.log 2> /dev/null | wc -l)" -eq "$logs_before" ] ||
  fail "the long run left its logs in the repository's folder"
echo "fuzz README flow: the smoke of one target and the long run's $n lines, its logs in the working folder"
