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
# at once (default: one per core, at most one per 2 GB of memory). A failure ends the run
# with a last line that names the failed tests. A stop (Ctrl-C, SIGTERM, a closed terminal)
# ends the build or ctest that runs (scripts/lib/stage.sh), then the script with 130, 143
# or 129.
set -euo pipefail
cd "$(dirname "$0")/.."
DELAY=20-50
BUILD=1
FILTER=()
usage() {
  cat <<'USAGE'
Usage: bash scripts/delayed-jobs.sh [--delay A-B] [--no-build] [-R REGEX]
  Runs the tests labelled delayed_jobs (primitives, plan engine, devices, the application's
  core, operator service and registry) with every task-pool job started A to B ms late.
  --delay A-B   each job waits A to B ms before it runs (default 20-50; "A" for exactly A)
  --no-build    run what is built (scripts/test.sh builds everything before)
  -R REGEX      only the tests whose names match
  -h, --help    this text
Environment:
  BUILD_DIR   the build folder (default build)
  CTEST_JOBS  the tests run at once (default JOBS)
  JOBS        the most jobs at once (default: one per core, at most one per 2 GB of memory)
USAGE
}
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
    *) echo "delayed-jobs.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ "$DELAY" =~ ^[0-9]{1,5}(-[0-9]{1,5})?$ ]] || { echo "delayed-jobs.sh: --delay '$DELAY' is not A-B or A (ms)" >&2; exit 2; }
BUILD_DIR=${BUILD_DIR:-build}
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh
qzv_jobs delayed-jobs.sh
# shellcheck source=scripts/lib/stage.sh
source scripts/lib/stage.sh
stage_traps
CTEST_JOBS=${CTEST_JOBS:-$JOBS}
if [ "$BUILD" = 1 ]; then
  stage_run "the build" bash scripts/build.sh --target delayed_jobs_tests ||
    { echo "[test] delayed-jobs stage FAILED: the build of its tests (output above)"; exit 1; }
fi
cd "$BUILD_DIR"
start=$(date +%s)
echo "[test] delayed-jobs stage: every task-pool job starts $DELAY ms late"
if ! stage_run "the delayed-jobs stage" env QZV_TEST_JOB_DELAY_MS="$DELAY" ctest --output-on-failure -j "$CTEST_JOBS" -L delayed_jobs -LE slow ${FILTER[@]+"${FILTER[@]}"}; then
  failed=$(sed 's/^[0-9]*://' Testing/Temporary/LastTestsFailed.log 2>/dev/null | paste -sd ' ' - || true)
  echo "[test] delayed-jobs stage FAILED (jobs $DELAY ms late): ${failed:-see the output above}; full log $(pwd)/Testing/Temporary/LastTest.log"
  exit 1
fi
echo "[test] delayed-jobs stage passed in $(( $(date +%s) - start )) s"
