#!/usr/bin/env bash
# Runs the Virtual Disk Service command lines of the repository's README.md as they are printed there, from
# the source folder, on a fresh machine root of its own, and checks what the README promises: every line
# ends with status 0 and writes nothing to standard error, the registration prints "exit code 0x0" and,
# run again, the code and name the README quotes; the run heads both inventories and the second, read after
# the script, no longer holds the LUN the script deleted; the script's LUN arrives and departs in vdssim's
# call log, in the part headed by the line the README quotes.
#   readme-flow.sh <source folder> <build folder>
# Only what must be private is replaced: the machine root ($(mktemp -d)) and the build folder (build/native).
set -u
source_dir=$1
source "$source_dir/scripts/tests/readme-lines.sh"
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/readme-flow.XXXXXX")
root="$work/root"
mkdir -p "$root"

readme_lines "$source_dir/README.md" "## The Virtual Disk Service provider on Linux" > "$work/commands"
grep -q 'vdssim .*exec vykhwprv -RegServer' "$work/commands" ||
  fail "README.md shows no registration: $(cat "$work/commands")"
grep -q 'vdssim .* run ' "$work/commands" || fail "README.md shows no run of a script"
grep -qF '$(mktemp -d)' "$work/commands" || fail "README.md's machine root is no longer a fresh \$(mktemp -d)"

cd "$source_dir" || fail "no source folder $source_dir"
unset STOR_ROOT STOR_DLL_PATH
n=0
while IFS= read -r line <&3; do
  n=$((n + 1))
  line=$(readme_local "$line" "$root" "$build_dir")
  readme_run "$work/$n" "$line"
  [ "$status" -eq 0 ] || fail "line $n ended with status $status: $line"
  case "$line" in
    *"exec vykhwprv -RegServer"*)
      [ "$(cat "$work/$n.out")" = "exit code 0x0" ] || fail "the registration printed no \"exit code 0x0\""
      registration=$line
      ;;
    *" run "*) run_output="$work/$n.out" ;;
  esac
done 3< "$work/commands"

# A second registration, as the README tells: the code and its name as quoted there, its low byte the status.
again=$(grep -o '`exit code 0x8[0-9A-F]* ([A-Z_]*)`' "$source_dir/README.md" | head -1 | tr -d '`')
[ -n "$again" ] || fail "README.md quotes no second registration's \"exit code 0x8... (NAME)\""
echo "\$ $registration"
output=$(eval "$registration" < /dev/null)
status=$?
echo "$output"
[ "$output" = "$again" ] || fail "a second registration printed \"$output\", not \"$again\" as README.md says"
code=${again#exit code }
[ "$status" -eq $((${code%% *} & 0xFF)) ] || fail "a second registration ended with status $status"

# The inventories: each under its heading; the second, read after the script, holds no LUN any more.
[ "$(head -1 "$run_output")" = "Inventory before the script:" ] ||
  fail "the run's first inventory has no heading"
grep -qx "Inventory after the script:" "$run_output" || fail "the run's second inventory has no heading"
sed -n '/^Inventory after the script:$/,$p' "$run_output" > "$work/after"
grep -q '^S2 subsystem ' "$work/after" || fail "the second inventory lists no subsystem S2"
! grep -q ' lun ' "$work/after" ||
  fail "the second inventory still lists the deleted LUN: $(cat "$work/after")"

log="$root/vds/calls.log"
run_line=$(grep -o '`=== vdssim run [^`]*`' "$source_dir/README.md" | head -1 | tr -d '`')
[ -n "$run_line" ] || fail "README.md quotes no line that begins a run's part of the call log"
[ "$(head -1 "$log")" = "=== vdssim exec vykhwprv -RegServer" ] ||
  fail "the call log does not begin with the registration's line"
grep -qxF -- "$run_line" "$log" || fail "the call log holds no line \"$run_line\": $(cat "$log")"
sed -n "/^${run_line//\//\\/}\$/,\$p" "$log" > "$work/run.log"
for expected in "  notify type=33 event=108 object=L1" "IVdsAsync::Wait(A1) -> S_OK result=S_OK" \
  "  notify type=33 event=109 object=L1" "IVdsLun::Delete(L1) -> S_OK"; do
  grep -qF -- "$expected" "$work/run.log" ||
    fail "the run's part of the call log holds no \"$expected\": $(cat "$log")"
done
rm -rf "$work"
echo "README flow: $n lines, every one with status 0"
