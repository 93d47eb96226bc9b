#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite (usage below, or --help).
# The suite includes one short run of every benchmark program (label bench) and of every
# fuzz harness on its saved corpus (label fuzz). Then the tests of the primitives, the plan
# engine, the devices and the application once more with every task-pool job started
# 20-50 ms late (scripts/delayed-jobs.sh). Then the ThreadSanitizer run of
# scripts/sanitize.sh on the threaded libraries and on those that share data with the
# control cycle (robot, primitive system, operator service). A failed build ends the run
# (nothing to test); a failed test stage does not keep the later ones from running. The
# last lines name every stage's outcome and time (a failed one with what failed in it),
# after the output of the last stage; the status is 0 only when every stage passed.
# A stop (Ctrl-C, SIGTERM, a closed terminal) ends the stage that runs (scripts/lib/stage.sh)
# and then the script, with 130, 143 or 129.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/test.sh
  Builds everything in the build folder (Release), runs ctest without the slow cases,
  then the tests of the primitives, the plan engine, the devices and the application
  once more with every task-pool job started 20-50 ms late (scripts/delayed-jobs.sh),
  then the sanitizer runs of scripts/sanitize.sh. A failed test stage does not stop the
  later ones; the last lines name each stage's outcome and time, and the status is 1 when
  any stage failed (a failed build stops the run: nothing to test). Ctrl-C or SIGTERM
  (a closed terminal too) ends the stage that runs, then the script (130, 143, 129).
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
# shellcheck source=scripts/lib/stage.sh
source scripts/lib/stage.sh
stage_traps
# Every ctest stage runs at most JOBS tests at once.
CTEST_JOBS=(-j "$JOBS")

stage_run_here "the package installation" bash scripts/deps.sh
# Each stage's line for the run's end ("[test] <stage>: passed|FAILED (<s> s)[: <what>]").
SUMMARY=()
FAILED=()
note_stage() {  # <stage> <passed|FAILED> <start (SECONDS)> [<what>]
  SUMMARY+=("[test] $1: $2 ($((SECONDS - $3)) s)${4:+: $4}")
  [ "$2" = passed ] || FAILED+=("$1")
}
# ctest's own closing line in a stage's output ("100% tests passed, 0 tests failed out of
# 12", "No tests were found!!!"), for the stage's line at the end.
ctest_summary() {
  grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+|^No tests were found' "$1" | tail -n 1 || true
}
failed_tests() {  # the tests the last ctest run in the folder left failed
  sed 's/^[0-9]*://' "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | paste -sd ' ' - || true
}
# What each failed test said, from the log of the last ctest run in the folder, kept for
# the run's end (the next stage's ctest run rewrites the log), so that a CI log that
# keeps only its last lines still shows why: the test's failure messages (GoogleTest's
# "...: Failure" blocks, a script's "CHECK FAILED" and "FAILED" lines), at most 40 lines,
# then the last 20 lines of its output.
keep_failed_outputs() {  # <build folder> <stage>
  local name section
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    section=$(awk -v name="$name" '
      $0 ~ /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); take = ($0 == name); inout = 0; next }
      take && $0 == "Output:" { inout = 1; getline; next }
      take && inout && $0 == "<end of output>" { inout = 0; take = 0; next }
      take && inout { print }
    ' "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true)
    echo "[test] $2 stage: $name failed; its failure messages, then the end of its output:"
    awk '
      /: Failure$/ { block = 1 }
      block && /^\[/ && !/: Failure$/ { block = 0 }
      (block || /CHECK FAILED|FAILED|[Ee]rror:/) && n++ < 40 { print }
    ' <<<"$section" | sed 's/^/  | /'  # the 40 counted by awk itself: a head that ended early would kill awk by SIGPIPE and, under pipefail, the run
    echo "  | ..."
    tail -n 20 <<<"$section" | sed 's/^/  | /'
  done < <(sed 's/^[0-9]*://' "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null) >>"$OUT/failed-outputs.txt"
}
OUT=$(mktemp -d "${TMPDIR:-/tmp}/qzv-test.XXXXXX")
trap 'rm -rf "$OUT"' EXIT

t0=$SECONDS
if ! stage_run "the build" bash scripts/build.sh; then
  echo "[test] build: FAILED ($((SECONDS - t0)) s): the build's output above; no test stage ran"
  exit 1
fi
note_stage build passed "$t0"
cd "${BUILD_DIR:-build}"
BUILD=$(pwd)
LABEL_ARGS=(-LE slow)
[ "${QZV_TEST_ALL:-0}" = 1 ] && LABEL_ARGS=()
# Each test stage's output is shown as it comes and kept for its line at the end.
tee_stage() {  # <what> <copy> <command>...: as stage_run, its output shown and copied
  # shellcheck disable=SC2016  # expanded by that bash
  stage_run "$1" bash -c 'set -o pipefail; "${@:2}" | tee "$1"' tee-stage "${@:2}"
}
t0=$SECONDS
if tee_stage "the ctest stage" "$OUT/ctest.out" ctest --output-on-failure "${CTEST_JOBS[@]}" ${LABEL_ARGS[@]+"${LABEL_ARGS[@]}"}; then
  note_stage ctest passed "$t0" "$(ctest_summary "$OUT/ctest.out")"
else
  failed=$(failed_tests "$BUILD")
  keep_failed_outputs "$BUILD" ctest
  summary=$(ctest_summary "$OUT/ctest.out")
  echo "[test] ctest stage FAILED: ${failed:-see the output above}; full log $BUILD/Testing/Temporary/LastTest.log"
  note_stage ctest FAILED "$t0" "${summary:+$summary: }${failed:-see its output}; full log $BUILD/Testing/Temporary/LastTest.log"
fi
# Stage: the tests of the primitives, the plan engine, the devices and the application
# once more with every task-pool job started 20-50 ms late (scripts/delayed-jobs.sh).
cd "$ROOT"
t0=$SECONDS
if tee_stage "the delayed-jobs stage" "$OUT/delayed.out" env CTEST_JOBS="$JOBS" bash scripts/delayed-jobs.sh --no-build; then
  note_stage "delayed jobs" passed "$t0" "$(ctest_summary "$OUT/delayed.out")"
else
  failed=$(failed_tests "$BUILD")
  keep_failed_outputs "$BUILD" "delayed jobs"
  summary=$(ctest_summary "$OUT/delayed.out")
  note_stage "delayed jobs" FAILED "$t0" "${summary:+$summary: }${failed:-see its output}"
fi
case "$SANITIZE" in
  tsan) SAN_STAGE=ThreadSanitizer ;;
  asan) SAN_STAGE=AddressSanitizer ;;
  programs) SAN_STAGE="AddressSanitizer programs" ;;
  ci) SAN_STAGE="AddressSanitizer programs, ThreadSanitizer" ;;
  all) SAN_STAGE="AddressSanitizer, ThreadSanitizer" ;;
esac
if [ "$SANITIZE" = none ]; then
  SUMMARY+=("[test] sanitizers: not run (QZV_SANITIZE_RUNS=none)")
else
  t0=$SECONDS
  if tee_stage "the sanitizer stage" "$OUT/sanitize.out" bash scripts/sanitize.sh "$SANITIZE"; then
    note_stage "$SAN_STAGE" passed "$t0"
  else
    what=$(grep -E '^\[sanitize\] .*FAILED' "$OUT/sanitize.out" | tail -n 1 | sed 's/^\[sanitize\] //' || true)
    note_stage "$SAN_STAGE" FAILED "$t0" "${what:-see its output}"
  fi
fi
[ -s "$OUT/failed-outputs.txt" ] && cat "$OUT/failed-outputs.txt"
printf '%s\n' "${SUMMARY[@]}"
if [ "${#FAILED[@]}" -gt 0 ]; then
  echo "[test] FAILED: $(printf '%s\n' "${FAILED[@]}" | paste -sd ';' - | sed 's/;/; /g') (the stages' lines above)"
  exit 1
fi
echo "[test] every stage passed"
