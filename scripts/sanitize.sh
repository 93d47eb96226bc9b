#!/usr/bin/env bash
# Sanitizer runs of the test suite:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer build in ./build-asan, whole suite
#         without the slow and bench labels;
#   tsan  ThreadSanitizer build in ./build-tsan, tests of the threaded libraries (death
#         tests left out: they fork a threaded process), with scripts/tsan.supp;
#   programs  AddressSanitizer + UndefinedBehaviorSanitizer build of both programs, the fuzz
#         harnesses and the programs' end-to-end tests only (in ./build-asan): the fuzz
#         harnesses on their corpora, helmsman's program tests (demo plan from the console,
#         SIGTERM), stagehand's end-to-end run and the two-program arm cell (SIGTERM of
#         each, kill -9 of stagehand), each program's exit status checked;
#   ci    programs, then tsan (what the test command runs);
#   all   asan and tsan (default).
# Each prints its build and run times.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
JOBS=${JOBS:-$(nproc)}
root=$(pwd)
# Paths inside the checkout are hashed relative to it, so ccache hits carry over
# between clones in different folders (as in build.sh).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
# The ThreadSanitizer build carries debug information, whose compilation folder
# would otherwise be part of every cache key.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
timed() { local t0=$SECONDS; "$@"; echo "[sanitize] $* took $((SECONDS - t0)) s"; }

if [ "$what" = asan ] || [ "$what" = all ]; then
  # Fast-RTPS 2.9 deletes its statistics readers through a base without a virtual
  # destructor of the right size (inside the library, on every subscriber removal);
  # ASan cannot suppress that report per library, so the size check is off.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:new_delete_type_mismatch=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  timed env BUILD_DIR=build-asan JOBS="$JOBS" bash scripts/build.sh -DQZV_SANITIZE=ON -DQZV_BUILD_BENCH=OFF
  timed ctest --test-dir build-asan --output-on-failure -j "$JOBS" -LE 'slow|bench' --timeout 900
fi

if [ "$what" = programs ] || [ "$what" = ci ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:new_delete_type_mismatch=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZV_SANITIZE=ON -DQZV_BUILD_BENCH=OFF >/dev/null
  fuzzers=$(grep -ho 'qzv_fuzzer(fuzz_[A-Za-z0-9_]*' lib/*/CMakeLists.txt app/helmsman/*/CMakeLists.txt \
              stagehand/*/CMakeLists.txt 2>/dev/null | sed 's/qzv_fuzzer(//' | sort -u)
  # shellcheck disable=SC2086
  timed cmake --build build-asan -j "$JOBS" --target helmsman stagehand stagehand_helmsman_peer \
    QzvHelmsmanCore_test StagehandApp_slow_test $fuzzers
  timed ctest --test-dir build-asan --output-on-failure -j 4 --timeout 900 \
    -R '^fuzz_|^ArmCell\.|^ArmEndToEnd\.|^ProgramTest\.'
fi

if [ "$what" = tsan ] || [ "$what" = all ] || [ "$what" = ci ]; then
  # The base libraries with threads of their own, and the libraries that share data
  # with the control cycle: the robot, the primitive system and the operator service.
  THREADED=(QzvBase QzvScheduler QzvEvent QzvTimeSync QzvComm QzvGrpc QzvIndustrialTraj QzvTrajectoryOptimization QzvDevice
            QzvRobot QzvPrimitivesWorkflow QzvHelmsmanOperator)
  # Test folder of each (libraries under lib/, the programs' own libraries under app/).
  dir_of() { case "$1" in QzvHelmsmanOperator) echo app/helmsman/operator ;; *) echo "lib/$1" ;; esac; }
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZV_TSAN=ON -DQZV_BUILD_BENCH=OFF >/dev/null
  targets=()
  for l in "${THREADED[@]}"; do targets+=("${l}_test"); done
  timed cmake --build build-tsan -j "$JOBS" --target "${targets[@]}"
  export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1"
  t0=$SECONDS
  pids=()
  for l in "${THREADED[@]}"; do
    ( cd "build-tsan/$(dir_of "$l")" && "./${l}_test" --gtest_filter='-*DeathTest*' --gtest_brief=1 > "tsan-${l}.log" 2>&1 ) &
    pids+=($!)
  done
  fail=0
  unsupported=0
  for i in "${!pids[@]}"; do
    log="build-tsan/$(dir_of "${THREADED[$i]}")/tsan-${THREADED[$i]}.log"
    if ! wait "${pids[$i]}"; then
      if grep -q "ThreadSanitizer: unexpected memory mapping" "$log"; then
        # The runtime cannot start under this kernel's address-space randomisation:
        # a limit of the machine, not a finding in our code.
        unsupported=1
      else
        echo "[sanitize] ThreadSanitizer run of ${THREADED[$i]} failed:"; tail -60 "$log"; fail=1
      fi
    fi
  done
  if [ "$unsupported" = 1 ]; then
    echo "[sanitize] NOTE: the ThreadSanitizer runtime cannot map its memory on this kernel" \
         "(address-space randomisation); those runs were skipped, not passed." \
         "'sudo sysctl vm.mmap_rnd_bits=28' lets them run."
  fi
  echo "[sanitize] ThreadSanitizer test runs took $((SECONDS - t0)) s"
  exit $fail
fi
