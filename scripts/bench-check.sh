#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs each briefly, failing only when a goal ratio of
# bench/README.md is broken by a wide margin: machines that run this are shared and noisy, so the limits
# here are about twice the goals (three to four times for the round trips between processes, which a busy
# scheduler stretches most). Usage: bash scripts/bench-check.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}/bench
out=$build/bench-check
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
mkdir -p "$out"
# kyx_xml_bench is not judged here, but this is the one build of CI that compiles the benchmarks.
# The compiler's heap in huge pages where the kernel gives them (as scripts/test.sh builds): the build only, the
# benchmarks keep the machine's usual memory.
GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1" \
  cmake --build "$build" -j "$(nproc)" --target xml_writer_bench tarn_config_bench device_round_trip_bench \
    pyx_snmp_bench kyx_config_bench kyx_xml_bench > "$out/build.log" || {
  cat "$out/build.log" >&2
  echo "bench-check: the build failed" >&2
  exit 1
}

run() {  # program -> CSV of the statistics of five repetitions
  "$build/bench/$1" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.05 --benchmark_format=csv > "$out/$1.csv" 2> "$out/$1.err" || {
    cat "$out/$1.err" >&2
    echo "bench-check: $1 failed" >&2
    exit 1
  }
}

# The fastest repetition of a benchmark (the least disturbed by other work on the machine): column 3 is
# real time, 4 CPU time.
fastest() {  # program benchmark column
  awk -F, -v name="\"$2_min\"" -v column="$3" '$1 == name { print $column }' "$out/$1.csv"
}

failed=0
check() {  # what numerator denominator limit goal
  local ratio
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }')
  if awk -v r="$ratio" -v limit="$4" 'BEGIN { exit !(r != "nan" && r <= limit) }'; then
    echo "bench-check: $1 = $ratio (goal $5, fails above $4)"
  else
    echo "bench-check: FAILED $1 = $ratio (goal $5, fails above $4)" >&2
    failed=1
  fi
}

run xml_writer_bench
for n in 1000 10000; do
  check "XmlWriter time / xmlTextWriter time, $n elements" \
    "$(fastest xml_writer_bench BM_XmlWriter/$n 4)" "$(fastest xml_writer_bench BM_XmlTextWriter/$n 4)" 0.67 "0.33"
done

run tarn_config_bench
check "in-process read t(1024 drives) / t(256 drives)" \
  "$(fastest tarn_config_bench BM_ConfigInProcess/1024 4)" "$(fastest tarn_config_bench BM_ConfigInProcess/256 4)" 8.8 4.4
check "daemon read t(1024 drives) / t(256 drives)" \
  "$(fastest tarn_config_bench BM_ConfigDaemon/1024/real_time 3)" \
  "$(fastest tarn_config_bench BM_ConfigDaemon/256/real_time 3)" 8.8 4.4
# Requests per drive are a contract with the controller (about 14.5): shown, not judged.
awk -F, '$1 ~ /^"BM_Config.*_min"$/ { print "bench-check: " $1 ": " $12 " requests per drive" }' \
  "$out/tarn_config_bench.csv"

run kyx_config_bench
# Time per drive at 1024 drives over that at 64: the same as the ratio of the times over 16.
check "Kyx configuration read, time per drive at 1024 drives / at 64" \
  "$(awk -v t="$(fastest kyx_config_bench BM_KyxConfig/1024 4)" 'BEGIN { print t / 16 }')" \
  "$(fastest kyx_config_bench BM_KyxConfig/64 4)" 3.0 1.5

run device_round_trip_bench
bare=$(fastest device_round_trip_bench BM_BareSocketRoundTrip/real_time 3)
check "IOCTL on an open handle / bare socket round trip" \
  "$(fastest device_round_trip_bench BM_IoctlOnOpenHandle/real_time 3)" "$bare" 8 2
check "open + IOCTL + close / bare socket round trip" \
  "$(fastest device_round_trip_bench BM_OpenIoctlClose/real_time 3)" "$bare" 14 4

run pyx_snmp_bench
per() {  # time count -> time per unit
  awk -v t="$1" -v n="$2" 'BEGIN { printf "%.9f", t / n }'
}
check "GETNEXT time, 10,000 drives / 100 drives" \
  "$(fastest pyx_snmp_bench BM_GetNext/10000 4)" "$(fastest pyx_snmp_bench BM_GetNext/100 4)" 6 3
check "row build time per drive, 10,000 drives / 1,000 drives" \
  "$(per "$(fastest pyx_snmp_bench BM_RowBuild/10000 4)" 10000)" \
  "$(per "$(fastest pyx_snmp_bench BM_RowBuild/1000 4)" 1000)" 3 1.5
check "trap generation time per event, 10,001 events / 1,000 events" \
  "$(per "$(fastest pyx_snmp_bench BM_TrapGeneration/10001 4)" 10001)" \
  "$(per "$(fastest pyx_snmp_bench BM_TrapGeneration/1000 4)" 1000)" 3 1.5

exit "$failed"
