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
