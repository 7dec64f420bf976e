#!/usr/bin/env bash
# Runs the command lines of tarncfg/README.md's section on where its file arguments lie, as they are printed
# there, from the source folder, on a fresh machine root and a backup folder of its own, and checks what the
# README says: every line ends with status 0; BACKUP writes the whole configuration (131,072 bytes) into the
# host's folder, nothing under the machine root; RESTORE reads it back.
#   readme-flow.sh <source folder> <build folder>
set -u
source_dir=$1
source "$source_dir/scripts/tests/readme-lines.sh"
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tarncfg-readme-flow.XXXXXX")
root="$work/root"
mkdir -p "$root" "$work/backups"
stop_simulator() {
  "$build_dir/sim/tarn/tarnsim" --root "$root" ctl stop > /dev/null 2>&1
  wait
}
trap 'stop_simulator; rm -rf "$work"' EXIT
readme_lines "$source_dir/tarncfg/README.md" "## Where its file arguments lie, on Linux" > "$work/commands"
grep -qF 'export STOR_ROOT=$(mktemp -d) backups=$(mktemp -d)' "$work/commands" ||
  fail "tarncfg/README.md makes no fresh machine root and backup folder: $(cat "$work/commands")"
grep -qF 'tarncfg BACKUP 1 $backups/' "$work/commands" ||
  fail "tarncfg/README.md runs no BACKUP into \$backups"

cd "$source_dir" || fail "no source folder $source_dir"
unset STOR_ROOT
n=0
while IFS= read -r line <&3; do
  n=$((n + 1))
  # The README's first fresh folder is the machine root, the second the backups' folder.
  line=${line/'backups=$(mktemp -d)'/backups=$work/backups}
  line=$(readme_local "$line" "$root" "$build_dir")
  readme_run "$work/$n" "$line"
  [ "$status" -eq 0 ] || fail "line $n ended with status $status: $line"
  case "$line" in
    *"tarncfg BACKUP "* | *"tarncfg RESTORE "*)
      grep -qx "Command completed successfully." "$work/$n.out" || fail "line $n did not complete: $line"
      ;;
  esac
  case "$line" in
    *"tarncfg RESTORE "*)
      grep -qx "Configuration restored." "$work/$n.out" || fail "line $n restored nothing"
      ;;
  esac
done 3< "$work/commands"

saved=$(find "$work/backups" -type f)
[ "$(printf '%s\n' "$saved" | wc -l)" -eq 1 ] && [ "$(stat -c %s "$saved")" -eq 131072 ] ||
  fail "the backups' folder holds not the one backup of 131,072 bytes: $(ls -l "$work/backups")"
[ -z "$(find "$root" -name "$(basename "$saved")")" ] || fail "the backup was written under the machine root"
echo "tarncfg README flow: $n lines, every one with status 0; the backup in the host's folder"
