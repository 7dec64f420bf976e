#!/usr/bin/env bash
# The README's main job, run as printed there from the source folder, in build folders of this test's own
# (STOR_BUILD_DIR): it shows the job, not the build. A build that works leaves its output in the build's log
# and the user reads the job's lines, the report and the exit line; a build that fails shows its output and
# says so, and the job ends with status 1.
#   main-job-flow.sh <source folder> <folder for the test's builds>
set -u
source_dir=$1
source "$source_dir/scripts/tests/readme-lines.sh"
builds=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/main-job-flow.XXXXXX")
trap 'rm -rf "$work"' EXIT

command=$(readme_lines "$source_dir/README.md" "## Two commands, on a fresh machine" | grep 'main-job')
[ "$command" = "bash scripts/main-job.sh" ] || fail "README.md's main job is \"$command\""
cd "$source_dir" || fail "no source folder $source_dir"

# A build that cannot even be configured: a cache made from another source folder.
mkdir -p "$work/broken/main-job"
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$work/elsewhere" > "$work/broken/main-job/CMakeCache.txt"
echo "\$ STOR_BUILD_DIR=$work/broken $command"
STOR_BUILD_DIR=$work/broken eval "$command" < /dev/null > "$work/broken.out" 2>&1
status=$?
cat "$work/broken.out"
[ "$status" -eq 1 ] || fail "a failed build ended the job with status $status"
grep -q 'does not match the source' "$work/broken.out" || fail "a failed build's output is not shown"
grep -qx "main-job: the build failed (its output above, kept in $work/broken/main-job/build.log)" \
  "$work/broken.out" || fail "a failed build is not said to have failed"
! grep -q '^main-job: starting tarnsim' "$work/broken.out" || fail "the job went on after its build failed"

# The job itself.
echo "\$ STOR_BUILD_DIR=$builds $command"
STOR_BUILD_DIR=$builds eval "$command" < /dev/null > "$work/job.out" 2>&1
status=$?
cat "$work/job.out"
[ "$status" -eq 0 ] || fail "the main job ended with status $status"
[ -s "$builds/main-job/build.log" ] || fail "the build left no log in $builds/main-job/build.log"
! grep -nE '^\[[0-9]+/[0-9]+\]|^ninja: |warning:|^-- ' "$work/job.out" ||
  fail "the main job shows its build's output"
building="main-job: building tarncfg and tarnsim in $builds/main-job (output in $builds/main-job/build.log)"
for expected in "$building" "main-job: tarncfg GETCONFIG 1" "Command completed successfully."; do
  grep -qxF -- "$expected" "$work/job.out" || fail "the main job printed no line \"$expected\""
done
[ "$(tail -1 "$work/job.out")" = "main-job: tarncfg exited with 0; simulator stopped" ] ||
  fail "the main job's last line is \"$(tail -1 "$work/job.out")\""
echo "main job flow: the job's lines, the report and the exit line; the build's output in its log"
