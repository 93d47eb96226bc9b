#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite (slow cases excluded;
# set QZV_TEST_ALL=1 to include them). The suite includes one short run of every
# benchmark program (label bench) and of every fuzz harness on its saved corpus (label
# fuzz). Then the tests of the primitives, the plan engine, the devices and the application
# once more with every task-pool job started 20-50 ms late (scripts/delayed-jobs.sh). Then
# the ThreadSanitizer run of scripts/sanitize.sh on the threaded libraries and
# on those that share data with the control cycle (robot, primitive system, operator
# service). QZV_SANITIZE_RUNS=tsan|programs|ci|asan|all|none chooses the sanitizer runs
# (default tsan; programs: both programs, the fuzz harnesses and the end-to-end tests under
# ASan+UBSan, about 20 minutes from a cold cache; ci: programs then tsan; asan: the whole
# suite under ASan+UBSan, about 25 minutes from a cold cache). JOBS sets the parallel jobs of
# the builds (default: one per core, at most one per 2 GB of memory). A failed stage ends the
# run with a last line that names it and what failed in it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# Tests run at once in the ctest stages.
CTEST_JOBS=${JOBS:-$(nproc)}
bash scripts/deps.sh
bash scripts/build.sh || { echo "[test] build stage FAILED (the build's output above)"; exit 1; }
cd "${BUILD_DIR:-build}"
LABEL_ARGS=(-LE slow)
[ "${QZV_TEST_ALL:-0}" = 1 ] && LABEL_ARGS=()
if ! ctest --output-on-failure -j "$(nproc)" "${LABEL_ARGS[@]}"; then
  failed=$(sed 's/^[0-9]*://' Testing/Temporary/LastTestsFailed.log 2>/dev/null | paste -sd ' ' - || true)
  echo "[test] ctest stage FAILED: ${failed:-see the output above}; full log $(pwd)/Testing/Temporary/LastTest.log"
  exit 1
fi
# Stage: the tests of the primitives, the plan engine, the devices and the application
# once more with every task-pool job started 20-50 ms late (scripts/delayed-jobs.sh).
delayed_jobs_stage() {
  ( cd "$ROOT" && CTEST_JOBS=$CTEST_JOBS bash scripts/delayed-jobs.sh --no-build ) || exit 1
}
delayed_jobs_stage
SANITIZE=${QZV_SANITIZE_RUNS:-tsan}
if [ "$SANITIZE" != none ]; then
  cd "$ROOT"
  bash scripts/sanitize.sh "$SANITIZE"
fi
