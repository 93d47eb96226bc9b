#!/usr/bin/env bash
# Sanitizer runs of the test suite (usage below, or --help). Each prints its build and run
# times; a failed run names each failed test (a test that was running when its binary
# stopped: the test and why) and its log, and the last line says whether the stage passed
# or failed. A build folder already configured with the same options is not configured
# again, so a second run with nothing changed builds nothing. A stop (Ctrl-C, SIGTERM, a
# closed terminal) ends the build, ctest or test binaries that run (scripts/lib/stage.sh),
# then the script with 130, 143 or 129.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/sanitize.sh [asan | tsan | programs | ci | all]
  asan      AddressSanitizer + UndefinedBehaviorSanitizer build in ./build-asan, whole
            suite without the slow and bench labels
  tsan      ThreadSanitizer build in ./build-tsan, tests of the threaded libraries (death
            tests left out: they fork a threaded process), with scripts/tsan.supp; the
            binaries run in parallel, each with its log in
            build-tsan/<folder>/tsan-<library>.log
  programs  AddressSanitizer + UndefinedBehaviorSanitizer build of both programs, the
            fuzz harnesses and the programs' end-to-end tests only (in ./build-asan): the
            fuzz harnesses on their corpora, helmsman's program tests (demo plan from the
            console, SIGTERM), stagehand's end-to-end run and the two-program arm cell
            (SIGTERM of each, kill -9 of stagehand), each program's exit status checked
  ci        programs, then tsan (QZV_SANITIZE_RUNS=ci of scripts/test.sh, which runs
            tsan alone by default)
  all       asan and tsan (the default)
  -h, --help  this text
Environment:
  JOBS                 the most jobs at once in every stage: compile jobs, tests under
                       ctest (at most 4 in the programs run), ThreadSanitizer test
                       binaries (default: one per core, at most one per 2 GB of memory)
  QZV_TSAN_TIME_LIMIT  seconds a ThreadSanitizer test binary may run (default 3600)
  ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS  the sanitizers' own (defaults set here)
USAGE
}
what=
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    asan | tsan | programs | ci | all)
      [ -z "$what" ] || { echo "sanitize.sh: one run at a time (given $what and $arg)" >&2; usage >&2; exit 2; }
      what=$arg
      ;;
    *) echo "sanitize.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done
what=${what:-all}
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh
qzv_jobs sanitize.sh
# shellcheck source=scripts/lib/stage.sh
source scripts/lib/stage.sh
stage_traps
# Paths inside the checkout are hashed relative to it, so ccache hits carry over
# between clones in different folders (as in build.sh).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
# The ThreadSanitizer build carries debug information, whose compilation folder
# would otherwise be part of every cache key.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
timed() {  # <what> <command...>: runs the command and says how long it took
  local what=$1 t0=$SECONDS rc=0
  shift
  stage_run "$what" "$@" || rc=$?
  echo "[sanitize] $what took $((SECONDS - t0)) s"
  return $rc
}
# The part of a GoogleTest log ($1) from the start of test $2 to its end (or to the end of
# the log): all of it up to $3 lines; a longer one shortened to its first and last lines,
# each failed assertion and each sanitizer report, with the number of lines left out.
test_excerpt() {
  LC_ALL=C awk -v name="$2" -v max="$3" '
    index($0, "[ RUN      ] " name) == 1 && length($0) == length(name) + 13 { on = 1 }
    on { line[++n] = $0 }
    on && (index($0, "[  FAILED  ] " name " (") == 1 || index($0, "[  FAILED  ] " name ", where") == 1) { exit }
    END {
      if (n <= max) { for (i = 1; i <= n; ++i) print line[i]; exit }
      for (i = 1; i <= 5; ++i) keep[i] = 1
      for (i = n - 15; i <= n; ++i) keep[i] = 1
      for (i = 1; i <= n; ++i) {
        if (line[i] ~ /: Failure$/) {  # an assertion: its message, up to the next log line
          for (j = i; j <= n && j < i + 20 && (j == i || line[j] !~ /^\[/); ++j) keep[j] = 1
        } else if (line[i] ~ /(WARNING|ERROR): (ThreadSanitizer|AddressSanitizer|LeakSanitizer)|: runtime error: /) {
          for (j = i; j <= n && j < i + 80; ++j) { keep[j] = 1; if (line[j] ~ /^SUMMARY: /) break }
        }
      }
      gap = 0
      for (i = 1; i <= n; ++i) {
        if (keep[i]) {
          if (gap > 0) print "    ... (" gap " lines)"
          gap = 0
          print line[i]
        } else {
          ++gap
        }
      }
    }
  ' "$1"
}
# The tests a ctest run in the folder left failed, from its own record ("3:Name" lines).
ctest_failed() {
  local f="$1/Testing/Temporary/LastTestsFailed.log"
  [ -f "$f" ] && sed 's/^[0-9]*://' "$f" | paste -sd ' ' - || true
}
# Runs ctest in the folder ($1) with the other arguments; on failure names the failed
# tests and the stage ($stage), and ends the script with status 1.
ctest_stage() {
  local dir=$1 stage=$2 t0=$SECONDS
  shift 2
  if stage_run "$stage" ctest --test-dir "$dir" --output-on-failure "$@"; then
    echo "[sanitize] $stage: ctest took $((SECONDS - t0)) s"
    echo "[sanitize] $stage passed"
    return 0
  fi
  echo "[sanitize] $stage: ctest took $((SECONDS - t0)) s"
  echo "[sanitize] $stage FAILED: $(ctest_failed "$dir"); output above, full log $dir/Testing/Temporary/LastTest.log"
  exit 1
}
asan_env() {
  # Fast-RTPS 2.9 deletes its statistics readers through a base without a virtual
  # destructor of the right size (inside the library, on every subscriber removal);
  # ASan cannot suppress that report per library, so the size check is off.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:new_delete_type_mismatch=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  # Leaks inside libraries built without the sanitizer (scripts/lsan.supp says which).
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
}

if [ "$what" = asan ] || [ "$what" = all ]; then
  asan_env
  timed "AddressSanitizer build" env BUILD_DIR=build-asan JOBS="$JOBS" bash scripts/build.sh -DQZV_SANITIZE=ON -DQZV_BUILD_BENCH=OFF ||
    { echo "[sanitize] AddressSanitizer stage FAILED: the build failed (output above)"; exit 1; }
  ctest_stage build-asan "AddressSanitizer stage" -j "$JOBS" -LE 'slow|bench' --timeout 900
fi

if [ "$what" = programs ] || [ "$what" = ci ]; then
  asan_env
  fuzzers=$(grep -ho 'qzv_fuzzer(fuzz_[A-Za-z0-9_]*' lib/*/CMakeLists.txt app/helmsman/*/CMakeLists.txt \
              stagehand/*/CMakeLists.txt 2>/dev/null | sed 's/qzv_fuzzer(//' | sort -u)
  targets=()
  # shellcheck disable=SC2086
  for t in helmsman stagehand stagehand_helmsman_peer QzvHelmsmanCore_test StagehandApp_slow_test $fuzzers; do
    targets+=(--target "$t")
  done
  timed "AddressSanitizer build of the programs" \
    env BUILD_DIR=build-asan JOBS="$JOBS" bash scripts/build.sh -DQZV_SANITIZE=ON -DQZV_BUILD_BENCH=OFF "${targets[@]}" ||
    { echo "[sanitize] AddressSanitizer programs stage FAILED: the build failed (output above)"; exit 1; }
  # At most 4 at once: the end-to-end tests run whole programs (pinned to CPUs of their own).
  ctest_stage build-asan "AddressSanitizer programs stage" -j "$((JOBS < 4 ? JOBS : 4))" --timeout 900 \
    -R '^fuzz_|^ArmCell\.|^ArmEndToEnd\.|^ProgramTest\.'
fi

if [ "$what" = tsan ] || [ "$what" = all ] || [ "$what" = ci ]; then
  # The base libraries with threads of their own, and the libraries that share data
  # with the control cycle: the robot, the learned data of ILC, the primitives and their jobs, the primitive
  # system and the operator service.
  THREADED=(QzvBase QzvScheduler QzvEvent QzvTimeSync QzvComm QzvGrpc QzvIndustrialTraj QzvTrajectoryOptimization QzvILC QzvPrimitives QzvDevice
            QzvRobot QzvPrimitivesWorkflow QzvHelmsmanOperator)
  # Test folder of each (libraries under lib/, the programs' own libraries under app/).
  dir_of() { case "$1" in QzvHelmsmanOperator) echo app/helmsman/operator ;; *) echo "lib/$1" ;; esac; }
  targets=()
  for l in "${THREADED[@]}"; do targets+=(--target "${l}_test"); done
  timed "ThreadSanitizer build" env BUILD_DIR=build-tsan BUILD_TYPE=RelWithDebInfo JOBS="$JOBS" bash scripts/build.sh \
    -DQZV_TSAN=ON -DQZV_BUILD_BENCH=OFF "${targets[@]}" ||
    { echo "[sanitize] ThreadSanitizer stage FAILED: the build failed (output above)"; exit 1; }
  export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1"
  # A binary that has not ended after this many seconds is stopped and counts as failed,
  # naming the test it was in (a hang is a failure, not a stuck run).
  limit=${QZV_TSAN_TIME_LIMIT:-3600}
  t0=$SECONDS
  # At most JOBS binaries at once: the next starts when one has ended. status_of holds
  # each library's exit status.
  declare -A status_of=() lib_of=()
  # A stop ends the binaries running: each timeout leads a process group of its own.
  stage_more() { printf '%s\n' "${!lib_of[@]}"; }
  QZV_STAGE_WHAT="the ThreadSanitizer test binaries"
  next=0
  while [ "$next" -lt ${#THREADED[@]} ] || [ ${#lib_of[@]} -gt 0 ]; do
    while [ "$next" -lt ${#THREADED[@]} ] && [ ${#lib_of[@]} -lt "$JOBS" ]; do
      l=${THREADED[$next]}
      next=$((next + 1))
      # Without --gtest_brief: each test's start is in the log, so a run that stops names its test.
      ( cd "build-tsan/$(dir_of "$l")" &&
          exec timeout -k 30 "$limit" "./${l}_test" --gtest_filter='-*DeathTest*' > "tsan-${l}.log" 2>&1 ) &
      lib_of[$!]=$l
    done
    sleep 0.2
    running=" $(jobs -rp | paste -sd ' ' -) "
    for pid in "${!lib_of[@]}"; do
      [[ "$running" == *" $pid "* ]] && continue
      st=0
      l=${lib_of[$pid]}
      unset "lib_of[$pid]"  # before its id is free: a stop signals only binaries not waited for
      wait "$pid" || st=$?
      status_of[$l]=$st
    done
  done
  failed=()
  unsupported=0
  for l in "${THREADED[@]}"; do
    log="build-tsan/$(dir_of "$l")/tsan-${l}.log"
    st=${status_of[$l]}
    [ "$st" = 0 ] && continue
    if grep -q "ThreadSanitizer: unexpected memory mapping" "$log"; then
      # The runtime cannot start under this kernel's address-space randomisation:
      # a limit of the machine, not a finding in our code.
      unsupported=1
      continue
    fi
    tests=$(bash scripts/gtest-log-failures.sh "$log" "$st")
    limit_note=""
    [ "$st" = 124 ] && limit_note=": stopped at the time limit of $limit s (QZV_TSAN_TIME_LIMIT)"
    echo "[sanitize] ThreadSanitizer run of $l FAILED (exit status $st$limit_note), log $log:"
    while IFS= read -r t; do
      echo "[sanitize]   $l: $t"
      case "$t" in
        "("*) tail -60 "$log" | sed 's/^/    /' ;;  # no test to show: the end of the log
        *) test_excerpt "$log" "${t%% (stopped: *}" 80 | sed 's/^/    /' ;;
      esac
    done <<< "$tests"
    failed+=("$l: $(paste -sd ';' <<< "$tests" | sed 's/;/; /g') ($log)")
  done
  if [ "$unsupported" = 1 ]; then
    echo "[sanitize] NOTE: the ThreadSanitizer runtime cannot map its memory on this kernel" \
         "(address-space randomisation); those runs were skipped, not passed." \
         "'sudo sysctl vm.mmap_rnd_bits=28' lets them run."
  fi
  echo "[sanitize] ThreadSanitizer test runs took $((SECONDS - t0)) s"
  if [ ${#failed[@]} -gt 0 ]; then
    echo "[sanitize] ThreadSanitizer stage FAILED: ${#failed[@]} of ${#THREADED[@]} binaries: $(printf '%s\n' "${failed[@]}" | paste -sd '|' - | sed 's/|/ | /g')"
    exit 1
  fi
  if [ "$unsupported" = 1 ]; then
    echo "[sanitize] ThreadSanitizer stage passed on the binaries that could run (see the note above)"
  else
    echo "[sanitize] ThreadSanitizer stage passed: ${#THREADED[@]} of ${#THREADED[@]} binaries"
  fi
fi
