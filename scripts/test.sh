#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite (usage below, or --help).
# The suite includes one short run of every benchmark program (label bench) and of every
# fuzz harness on its saved corpus (label fuzz). Then the tests of the primitives, the plan
# engine, the devices and the application once more with every task-pool job started
# 20-50 ms late (scripts/delayed-jobs.sh). Then the ThreadSanitizer run of
# scripts/sanitize.sh on the threaded libraries and on those that share data with the
# control cycle (robot, primitive system, operator service). A failed stage ends the run
# with a last line that names it and what failed in it.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/test.sh
  Builds everything in the build folder (Release), runs ctest without the slow cases,
  then the tests of the primitives, the plan engine, the devices and the application
  once more with every task-pool job started 20-50 ms late (scripts/delayed-jobs.sh),
  then the sanitizer runs of scripts/sanitize.sh.
  -h, --help  this text
Environment:
  JOBS               the most jobs at once in every stage: compile jobs, tests under
                     ctest, ThreadSanitizer test binaries (default: one per core, at most
                     one per 2 GB of memory)
  BUILD_DIR          the build folder (default build)
  QZV_TEST_ALL=1     includes the slow cases
  QZV_SANITIZE_RUNS  tsan|programs|ci|asan|all|none: the sanitizer runs (default tsan;
                     programs: both programs, the fuzz harnesses and the end-to-end tests
                     under ASan+UBSan, about 20 minutes from a cold cache; ci: programs
                     then tsan; asan: the whole suite under ASan+UBSan, about 25 minutes
                     from a cold cache; all: asan and tsan)
  QZV_TSAN_TIME_LIMIT  seconds a ThreadSanitizer test binary may run (default 3600)
USAGE
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "test.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done
SANITIZE=${QZV_SANITIZE_RUNS:-tsan}
case "$SANITIZE" in
  tsan | programs | ci | asan | all | none) ;;
  *) echo "test.sh: unknown QZV_SANITIZE_RUNS=$SANITIZE" >&2; usage >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
ROOT=$(pwd)
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh
qzv_jobs test.sh
# Every ctest stage runs at most JOBS tests at once.
CTEST_JOBS=(-j "$JOBS")

bash scripts/deps.sh
bash scripts/build.sh || { echo "[test] build stage FAILED (the build's output above)"; exit 1; }
cd "${BUILD_DIR:-build}"
LABEL_ARGS=(-LE slow)
[ "${QZV_TEST_ALL:-0}" = 1 ] && LABEL_ARGS=()
if ! ctest --output-on-failure "${CTEST_JOBS[@]}" "${LABEL_ARGS[@]}"; then
  failed=$(sed 's/^[0-9]*://' Testing/Temporary/LastTestsFailed.log 2>/dev/null | paste -sd ' ' - || true)
  echo "[test] ctest stage FAILED: ${failed:-see the output above}; full log $(pwd)/Testing/Temporary/LastTest.log"
  exit 1
fi
# Stage: the tests of the primitives, the plan engine, the devices and the application
# once more with every task-pool job started 20-50 ms late (scripts/delayed-jobs.sh).
delayed_jobs_stage() {
  ( cd "$ROOT" && CTEST_JOBS=$JOBS bash scripts/delayed-jobs.sh --no-build ) || exit 1
}
delayed_jobs_stage
if [ "$SANITIZE" != none ]; then
  cd "$ROOT"
  bash scripts/sanitize.sh "$SANITIZE"
fi
