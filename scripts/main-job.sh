#!/usr/bin/env bash
# Sets up the machine, builds the system and runs its main job: tarncfg GETCONFIG 1 against a simulated
# SAS controller.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [[ ! -f tarncfg/CMakeLists.txt ]]; then
  echo "main-job: tarncfg and its GETCONFIG report are not built yet; nothing to run." >&2
  exit 1
fi
echo "main-job: not wired yet" >&2
exit 1
