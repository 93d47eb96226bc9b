#!/usr/bin/env bash
# A benchmark program whose benchmark stopped with an error ends with status 1 and names
# it, even when every other one was skipped or when its message speaks of a skip further
# on; with every benchmark run, or some skipped, status 0; with every one it runs skipped,
# 77 (ctest's skip). Usage: bench-status-test.sh <benchmark program>
set -u
prog=$1
out=$("$prog" --benchmark_min_time=0.001 2>&1)
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: status $rc with every benchmark run:"; echo "$out"; exit 1; }
out=$(QZV_BENCH_FAIL=1 "$prog" --benchmark_min_time=0.001 2>&1)
rc=$?
if [ "$rc" != 1 ]; then echo "FAIL: status $rc, not 1, with a benchmark failed:"; echo "$out"; exit 1; fi
if ! grep -qF "BM_FailsWhenAsked: planted failure" <<<"$out"; then echo "FAIL: the failed benchmark is not named:"; echo "$out"; exit 1; fi
out=$(QZV_BENCH_SKIP=1 "$prog" --benchmark_min_time=0.001 2>&1)
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: status $rc, not 0, with one benchmark of three skipped:"; echo "$out"; exit 1; }
out=$(QZV_BENCH_SKIP=1 "$prog" --benchmark_min_time=0.001 --benchmark_filter=SkippedWhenAsked 2>&1)
rc=$?
[ "$rc" = 77 ] || { echo "FAIL: status $rc, not 77, with its one benchmark skipped:"; echo "$out"; exit 1; }
# A failed benchmark beside skipped ones and none run: a failure, not ctest's skip.
out=$(QZV_BENCH_FAIL=1 QZV_BENCH_SKIP=1 "$prog" --benchmark_min_time=0.001 \
  --benchmark_filter='FailsWhenAsked|SkippedWhenAsked' 2>&1)
rc=$?
[ "$rc" = 1 ] || { echo "FAIL: status $rc, not 1, with one benchmark failed and the other skipped:"; echo "$out"; exit 1; }
grep -qF "BM_FailsWhenAsked: planted failure" <<<"$out" || { echo "FAIL: the failed benchmark is not named:"; echo "$out"; exit 1; }
# Only a message that begins with the skip prefix is a skip: one that has it further on failed.
msg="set-up failed, not skipped: the peer did not answer"
out=$(QZV_BENCH_FAIL=1 QZV_BENCH_FAIL_MESSAGE="$msg" "$prog" --benchmark_min_time=0.001 \
  --benchmark_filter=FailsWhenAsked 2>&1)
rc=$?
[ "$rc" = 1 ] || { echo "FAIL: status $rc, not 1, with a failure whose message speaks of a skip:"; echo "$out"; exit 1; }
grep -qF "BM_FailsWhenAsked: $msg" <<<"$out" || { echo "FAIL: the failed benchmark is not named:"; echo "$out"; exit 1; }
echo "ok: status 1 with a failed benchmark, named, also beside skipped ones and with a skip further on in its message;" \
  "0 with one skipped, 77 with all skipped"
