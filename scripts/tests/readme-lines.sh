# Sourced by the tests that run a README's command lines as they are printed there.

# readme_lines <README> <section heading>: the command lines of the section (its lines indented by four
# spaces, without the indent), a line that ends with a backslash joined with the next.
readme_lines() {
  awk -v section="$2" '/^## /{inside = ($0 == section)} inside && /^    /{print substr($0, 5)}' "$1" |
    sed -e ':more' -e '/\\$/{N; s/\\\n */ /; b more}'
}

# readme_local <line> <machine root> <build folder>: the line with the test's own machine root for a fresh
# one ($(mktemp -d)) and the test's build folder for the README's (build/native, $PWD/build/native).
readme_local() {
  local line=$1
  line=${line//'$(mktemp -d)'/$2}
  line=${line//'$PWD/build/native'/@BUILD@}
  line=${line//build\/native/@BUILD@}
  printf '%s\n' "${line//@BUILD@/$3}"
}

# fail <message>: the test fails, saying why.
fail() {
  echo "FAIL: $*"
  exit 1
}

# readme_run <file prefix> <line>: runs the line in this shell, as the user's shell would (a folder it changes
# to, a variable it sets, a program it starts in the background all stay), with an empty standard input; its
# output is kept in <prefix>.out and <prefix>.err and shown, its status left in `status`. A line that writes
# to standard error fails the test.
readme_run() {
  echo "\$ $2"
  eval "$2" < /dev/null > "$1.out" 2> "$1.err"
  status=$?
  cat "$1.out" "$1.err"
  [ ! -s "$1.err" ] || fail "a line wrote to standard error: $2"
}
