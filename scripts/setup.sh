#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks to build and test the project.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache make
  googletest libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev
  openjdk-17-jdk-headless
  libxml2-utils libxml2-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  clang libclang-rt-14-dev lld
  wine wine64
  snmpd snmp snmptrapd libsnmp-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
