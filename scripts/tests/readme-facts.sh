#!/usr/bin/env bash
# What the READMEs state of the repository itself:
# - every path a README names in backquotes under a folder of the repository (from the top or from the
#   README's own folder) is there: a file, a folder, or a file's name without its extension;
# - bench/README.md's figures are medians of as many repetitions as its commands run.
#   readme-facts.sh <source folder>
set -u
cd "$1" || exit 1
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Whether a path under a folder of the repository is missing: looked for from the top and from the README's
# folder, wherever its first folder is.
names_missing_path() {  # folder path
  local base under=0
  for base in . "$1"; do
    [ -d "$base/${2%%/*}" ] || continue
    under=1
    [ -e "$base/$2" ] && return 1
    compgen -G "$base/$2.*" > /dev/null && return 1
  done
  [ "$under" -eq 1 ]
}
readmes=$(find . \( -name build -o -name .git \) -prune -o -name README.md -print | sort)
missing=$(printf '%s\n' "$readmes" | while IFS= read -r readme; do
  grep -o '`[^` ]*/[^` ]*`' "$readme" | tr -d '`' | sort -u | while IFS= read -r path; do
    case "$path" in
      '$'* | /* | -* | '~'* | build/* | *'<'* | *'*'* | *'://'* | *...*) continue ;;
    esac
    ! names_missing_path "$(dirname "$readme")" "$path" || echo "${readme#./}: $path"
  done
done)
[ -z "$missing" ] || fail "paths the READMEs name that are not in the repository:"$'\n'"$missing"

# Each count as a number, the words up to ten included.
counts=$(grep -o -i -E -- '--benchmark_repetitions=[0-9]+|medians? of [a-z0-9]+' bench/README.md |
  sed -E 's/.*[= ]//' | sed -e 's/^one$/1/' -e 's/^two$/2/' -e 's/^three$/3/' -e 's/^four$/4/' \
    -e 's/^five$/5/' -e 's/^six$/6/' -e 's/^seven$/7/' -e 's/^eight$/8/' -e 's/^nine$/9/' -e 's/^ten$/10/' |
  sort -u)
[ "$(printf '%s\n' "$counts" | wc -l)" -eq 1 ] ||
  fail "bench/README.md's commands run and its figures are medians of different counts of repetitions:" \
    "$(grep -o -i -E -- '--benchmark_repetitions=[0-9]+|medians? of [a-z0-9]+' bench/README.md | tr '\n' ' ')"
[ "$failed" -eq 0 ] && echo "README facts: the paths named are there; the benchmarks' repetitions agree"
exit "$failed"
