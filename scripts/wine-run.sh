#!/usr/bin/env bash
# CTest's emulator for the x86_64 Windows flavour: runs one Windows program under Wine.
#   bash scripts/wine-run.sh <wine program> <Windows program> <words...>
# On a busy machine Wine has been seen, rarely, to exit with a failure status before the program started:
# nothing at all written, in a few hundredths of a second. The program never ran, so such a start is tried
# again (twice at most) and each retry is reported on standard error. Whatever the program itself printed or
# answered stands as it is: every test program here writes something before it can fail.
set -u
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" > "$out" 2> "$err"
  status=$?
  if [[ $status -eq 0 || -s $out || -s $err ]]; then
    cat "$out"
    cat "$err" >&2
    exit "$status"
  fi
  echo "wine-run: Wine ended with status $status before $1 wrote anything (start $attempt of 3)" >&2
done
exit "$status"
