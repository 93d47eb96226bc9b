#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite (slow cases excluded;
# set QZV_TEST_ALL=1 to include them). The suite includes one short run of every
# benchmark program (label bench) and of every fuzz harness on its saved corpus (label
# fuzz). Then the ThreadSanitizer run of scripts/sanitize.sh on the threaded libraries
# (about two minutes from a cold cache). QZV_SANITIZE_RUNS=asan|tsan|all|none chooses
# the sanitizer runs (default tsan; asan adds the ASan+UBSan build of the whole suite,
# about 25 minutes from a cold cache, so it is not part of the default run).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/deps.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
LABEL_ARGS=(-LE slow)
[ "${QZV_TEST_ALL:-0}" = 1 ] && LABEL_ARGS=()
ctest --output-on-failure -j "$(nproc)" "${LABEL_ARGS[@]}"
SANITIZE=${QZV_SANITIZE_RUNS:-tsan}
if [ "$SANITIZE" != none ]; then
  cd "$ROOT"
  bash scripts/sanitize.sh "$SANITIZE"
fi
