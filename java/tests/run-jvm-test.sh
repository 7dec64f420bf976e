#!/bin/sh
# Runs one JVM test program on a fresh machine root of its own: run-jvm-test.sh JAVA ARGS...
root=$(mktemp -d "${TMPDIR:-/tmp}/stor-jvm-XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT INT TERM
STOR_ROOT=$root
export STOR_ROOT
"$@"
