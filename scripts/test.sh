#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite (slow cases excluded;
# set QZV_TEST_ALL=1 to include them). The suite includes one short run of every
# benchmark program (label bench) and of every fuzz harness on its saved corpus (label
# fuzz). QZV_SANITIZE_RUNS=asan|tsan|all adds the sanitizer runs of scripts/sanitize.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/deps.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
LABEL_ARGS=(-LE slow)
[ "${QZV_TEST_ALL:-0}" = 1 ] && LABEL_ARGS=()
ctest --output-on-failure -j "$(nproc)" "${LABEL_ARGS[@]}"
if [ -n "${QZV_SANITIZE_RUNS:-}" ]; then
  cd "$ROOT"
  bash scripts/sanitize.sh "$QZV_SANITIZE_RUNS"
fi
