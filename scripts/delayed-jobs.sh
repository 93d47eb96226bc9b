#!/usr/bin/env bash
# Runs the tests of the primitives, the plan engine, the devices and the application's
# core, operator service and registry (ctest label delayed_jobs) with every task-pool job
# started late: each job waits a pseudo-random time on its worker before it runs
# (QZV_TEST_JOB_DELAY_MS, testsupport/jobdelay/QzvJobDelay.cpp). A test that steps cycles
# as fast as the processor while a job computes in real time fails here unless it waits
# for the job it depends on or its result holds whatever the timing.
#
#   bash scripts/delayed-jobs.sh [--delay A-B] [--no-build] [-R REGEX]
#     --delay A-B   each job waits A to B ms before it runs (default 20-50; "A" for exactly A)
#     --no-build    run what is built (scripts/test.sh builds everything before)
#     -R REGEX      only the tests whose names match
#     --help        this text
#
# BUILD_DIR is the build folder (default build); CTEST_JOBS, else JOBS, sets the tests run
# at once (default: one per core). A failure ends the run with a last line that names the
# failed tests.
set -euo pipefail
cd "$(dirname "$0")/.."
DELAY=20-50
BUILD=1
FILTER=()
usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --delay)
      [ $# -ge 2 ] || { echo "delayed-jobs.sh: --delay needs a range such as 20-50" >&2; exit 2; }
      DELAY=$2; shift 2 ;;
    --no-build) BUILD=0; shift ;;
    -R)
      [ $# -ge 2 ] || { echo "delayed-jobs.sh: -R needs a regular expression" >&2; exit 2; }
      FILTER=(-R "$2"); shift 2 ;;
    *) echo "delayed-jobs.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$DELAY" =~ ^[0-9]{1,5}(-[0-9]{1,5})?$ ]] || { echo "delayed-jobs.sh: --delay '$DELAY' is not A-B or A (ms)" >&2; exit 2; }
BUILD_DIR=${BUILD_DIR:-build}
CTEST_JOBS=${CTEST_JOBS:-${JOBS:-$(nproc)}}
if [ "$BUILD" = 1 ]; then
  bash scripts/build.sh --target delayed_jobs_tests ||
    { echo "[test] delayed-jobs stage FAILED: the build of its tests (output above)"; exit 1; }
fi
cd "$BUILD_DIR"
start=$(date +%s)
echo "[test] delayed-jobs stage: every task-pool job starts $DELAY ms late"
if ! QZV_TEST_JOB_DELAY_MS=$DELAY ctest --output-on-failure -j "$CTEST_JOBS" -L delayed_jobs -LE slow "${FILTER[@]}"; then
  failed=$(sed 's/^[0-9]*://' Testing/Temporary/LastTestsFailed.log 2>/dev/null | paste -sd ' ' - || true)
  echo "[test] delayed-jobs stage FAILED (jobs $DELAY ms late): ${failed:-see the output above}; full log $(pwd)/Testing/Temporary/LastTest.log"
  exit 1
fi
echo "[test] delayed-jobs stage passed in $(( $(date +%s) - start )) s"
