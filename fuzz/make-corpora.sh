#!/usr/bin/env bash
# Regenerates the seed corpora in fuzz/corpus/ from the controller simulator and the project's fixtures
# (fuzz/make_corpora.cpp says what each target gets). Run it when a sample scenario or a recorded format
# changes; the folders of the targets it makes seeds for are replaced whole.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${STOR_BUILD_DIR:-build}/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOR_FUZZ=ON > /dev/null
cmake --build "$build" --target fuzz_make_corpora -j "$(nproc)"
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_make_corpora" "$fresh"
for made in "$fresh"/*/; do
  name=$(basename "$made")
  rm -rf "fuzz/corpus/$name"
  mkdir -p fuzz/corpus
  cp -r "$made" "fuzz/corpus/$name"
done
echo "make-corpora: $(find "$fresh" -type f | wc -l) seeds in fuzz/corpus"
