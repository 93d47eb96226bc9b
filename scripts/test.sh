#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite (slow cases excluded;
# set QZV_TEST_ALL=1 to include them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
LABEL_ARGS=(-LE slow)
[ "${QZV_TEST_ALL:-0}" = 1 ] && LABEL_ARGS=()
ctest --output-on-failure -j "$(nproc)" "${LABEL_ARGS[@]}"
