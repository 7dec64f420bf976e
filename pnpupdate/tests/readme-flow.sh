#!/usr/bin/env bash
# Runs the command lines of pnpupdate/README.md's section on where the folder lies, as they are printed
# there, from the source folder, on a fresh machine root of its own, and checks what the README says: the
# folder given as a Windows path, as a Linux absolute path and as a relative path is found and the
# controller's driver is updated; a Linux absolute path outside the machine root prints nothing and ends
# with status 1.
#   readme-flow.sh <source folder> <build folder>
set -u
source_dir=$1
source "$source_dir/scripts/tests/readme-lines.sh"
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/pnpupdate-readme-flow.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root"
readme_lines "$source_dir/pnpupdate/README.md" "## Where the folder lies, on Linux" > "$work/commands"
for form in " 'C:\\drivers'" " /drivers" " pnpupdate/examples" ' $PWD/pnpupdate/examples'; do
  grep -qF -- "pnpupdate/pnpupdate$form" "$work/commands" ||
    fail "pnpupdate/README.md runs pnpupdate on no$form: $(cat "$work/commands")"
done

updated=$'\n\n***SCANNING***\n\n[PCI\\VEN_1D5A&DEV_0301]\t***UPDATED DRIVER***\n[1]\tdriver(s) updated'
cd "$source_dir" || fail "no source folder $source_dir"
unset STOR_ROOT
n=0
while IFS= read -r line <&3; do
  n=$((n + 1))
  line=$(readme_local "$line" "$root" "$build_dir")
  readme_run "$work/$n" "$line"
  case "$line" in
    *'pnpupdate $PWD/'*)
      [ "$status" -eq 1 ] || fail "line $n ended with status $status, not 1: $line"
      [ ! -s "$work/$n.out" ] || fail "line $n printed something: $line"
      ;;
    *pnpupdate/pnpupdate*)
      [ "$status" -eq 0 ] || fail "line $n ended with status $status: $line"
      [ "$(cat "$work/$n.out")" = "$updated" ] || fail "line $n did not update the controller's driver: $line"
      ;;
    *) [ "$status" -eq 0 ] || fail "line $n ended with status $status: $line" ;;
  esac
done 3< "$work/commands"
echo "pnpupdate README flow: $n lines as the README says"
