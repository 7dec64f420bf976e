#!/usr/bin/env bash
# Starts each Windows program of the x86_64 flavour under Wine as a user would, and the same program of the
# Linux build beside it, and compares what they print (standard output and error, line ends aside: the Windows
# C runtime writes CRLF) and their exit codes.
#   bash scripts/wine-smoke.sh <native build folder> <x86_64 Windows build folder>
# Wine must be set up (WINEPREFIX, WINEDEBUG): scripts/test.sh does it.
set -uo pipefail
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty"

passed=0
failed=0

# run <flavour> <program path> <words...>: prints the standard output, a line "--- error", the standard error
# and a last line "exit <code>". The two streams are kept apart: how a C runtime buffers each when they go to
# a file decides how they would interleave, and that is no part of what a program prints.
run() {
  local flavour=$1 program=$2 code
  shift 2
  [[ -e $program ]] || program+=.exe
  if [[ $flavour == linux ]]; then
    (cd "$work/empty" && STOR_ROOT="$work/root" "$program" "$@" < /dev/null > "$work/out" 2> "$work/err")
    code=$?
  else
    (cd "$work/empty" && "$wine" "$program" "$@" < /dev/null > "$work/out" 2> "$work/err")
    code=$?
  fi
  if [[ $flavour == linux ]]; then
    cat "$work/out"
  else
    # Wine words some system messages differently from Windows (platform/README.md lists them): its text is
    # put back to Windows' before the comparison.
    tr -d '\r' < "$work/out" |
      sed -e 's/ - Service does not exist\. (0x424)$/ - The specified service does not exist as an installed service. (0x424)/'
  fi
  echo "--- error"
  tr -d '\r' < "$work/err"
  echo "exit $code"
}

# check <compare> <program> <words...>: compare is "all" (everything) or "last" (the last line of standard
# output and the exit code: for a run whose middle depends on a service that the real service manager starts).
check() {
  local compare=$1 name=$2
  shift 2
  local program=${name#*/}
  local expected actual
  mkdir -p "$work/root"
  expected=$(run linux "$native/$name" "$@")
  actual=$(run windows "$windows/$name.exe" "$@")
  if [[ $compare == last ]]; then
    expected=$(grep -B1 -e '^--- error$' <<< "$expected" | head -n 1; tail -n 1 <<< "$expected")
    actual=$(grep -B1 -e '^--- error$' <<< "$actual" | head -n 1; tail -n 1 <<< "$actual")
  fi
  if [[ "$expected" == "$actual" ]]; then
    passed=$((passed + 1))
    echo "same: $program $*"
  else
    failed=$((failed + 1))
    echo "DIFFERENT: $program $*"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
  fi
}

# The configuration tool on a machine without controllers: the count, the help, and its command errors.
for words in "" "HELP" "GETCONFIG" "GETCONFIG 1" "GETCONFIG 1 AD" "GETVERSION" "CREATE 1" "SETSTATE 1" \
             "RESTORE" "FOO"; do
  # shellcheck disable=SC2086
  check all tarncfg/tarncfg $words
done

# The driver updater on an empty folder and without its folder.
check all pnpupdate/pnpupdate .
check all pnpupdate/pnpupdate
check all pnpupdate/pnpupdate --help

# The watchdog started by hand, outside a service manager.
check all hotplug/baywarden

# The agent service host: a hand start, and install and removal through the service manager.
check all agentsvc/agentsvc
check all agentsvc/agentsvc -r
check all agentsvc/agentsvc -i
check last agentsvc/agentsvc -r

echo "wine smoke: $passed passed, $failed failed"
((failed == 0))
