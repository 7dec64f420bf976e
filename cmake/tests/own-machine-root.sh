#!/usr/bin/env bash
# Test programs run by hand from a shell whose STOR_ROOT names the user's machine (the README's VDS section
# has the user export one) keep off that machine: each program of the list runs, with the tests its filter
# names, under a STOR_ROOT that holds simulated Kyx controllers, and must pass and leave that root as it was
# (no file added, removed or changed).
#   own-machine-root.sh <kyxsim> <scenario> <program> <gtest filter> [<program> <gtest filter>]...
set -u
kyxsim=$1
scenario=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/own-machine-root.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# What a root holds: every entry with its kind, size, time and mode, and every file's content.
snapshot() (
  cd "$1" || exit
  find . -printf '%p %y %s %T@ %m\n' | sort
  find . -type f -print0 | sort -z | xargs -0 -r sha256sum
)

user_root="$work/user-root"
mkdir -p "$user_root"
STOR_ROOT=$user_root "$kyxsim" load "$scenario" > /dev/null || fail "kyxsim could not load $scenario"
snapshot "$user_root" > "$work/before"

while (($# >= 2)); do
  program=$1 filter=$2
  shift 2
  STOR_ROOT=$user_root "$program" --gtest_filter="$filter" > "$work/out" 2>&1 ||
    fail "$program --gtest_filter=$filter failed: $(tail -40 "$work/out")"
  snapshot "$user_root" > "$work/after"
  diff "$work/before" "$work/after" > "$work/diff" ||
    fail "${program##*/} ($filter) changed the machine root STOR_ROOT named:"$'\n'"$(cat "$work/diff")"
  echo "${program##*/} ($filter): the user's machine root untouched"
done
