#!/usr/bin/env bash
# Runs the Virtual Disk Service command lines of the repository's README.md as they are printed there, from
# the source folder, on a fresh machine root of its own, and checks what the README promises: every line
# ends with status 0 and writes nothing to standard error, the registration prints "exit code 0x0", and the
# script's LUN arrives and departs in vdssim's call log.
#   readme-flow.sh <source folder> <build folder>
# Only what must be private is replaced: the machine root ($(mktemp -d)) and the build folder (build/native).
set -u
source_dir=$1
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/readme-flow.XXXXXX")
root="$work/root"
mkdir -p "$root"
fail() {
  echo "FAIL: $*"
  exit 1
}

# The indented lines of the section, up to the next section.
awk '/^## /{inside = ($0 == "## The Virtual Disk Service provider on Linux")} inside && /^    [^ ]/{sub(/^    /, ""); print}' \
  "$source_dir/README.md" > "$work/commands"
grep -q 'vdssim .*exec vykhwprv -RegServer' "$work/commands" || fail "README.md shows no registration: $(cat "$work/commands")"
grep -q 'vdssim .* run ' "$work/commands" || fail "README.md shows no run of a script"
grep -qF '$(mktemp -d)' "$work/commands" || fail "README.md's machine root is no longer a fresh \$(mktemp -d)"

cd "$source_dir" || fail "no source folder $source_dir"
unset STOR_ROOT STOR_DLL_PATH
n=0
while IFS= read -r line <&3; do
  n=$((n + 1))
  line=${line//'$(mktemp -d)'/$root}
  line=${line//'$PWD/build/native'/@BUILD@}
  line=${line//build\/native/@BUILD@}
  line=${line//@BUILD@/$build_dir}
  echo "\$ $line"
  eval "$line" < /dev/null > "$work/$n.out" 2> "$work/$n.err"
  status=$?
  cat "$work/$n.out" "$work/$n.err"
  [ "$status" -eq 0 ] || fail "line $n ended with status $status: $line"
  [ ! -s "$work/$n.err" ] || fail "line $n wrote to standard error: $line"
  case "$line" in
    *"exec vykhwprv -RegServer"*) [ "$(cat "$work/$n.out")" = "exit code 0x0" ] || fail "the registration printed no \"exit code 0x0\"" ;;
  esac
done 3< "$work/commands"

log="$root/vds/calls.log"
for expected in "  notify type=33 event=108 object=L1" "IVdsAsync::Wait(A1) -> S_OK result=S_OK" \
  "  notify type=33 event=109 object=L1" "IVdsLun::Delete(L1) -> S_OK"; do
  grep -qF -- "$expected" "$log" || fail "the call log holds no \"$expected\": $(cat "$log")"
done
rm -rf "$work"
echo "README flow: $n lines, every one with status 0"
