#!/usr/bin/env bash
# Two demos of scripts/run.sh at once, each on a run folder of its own: the second starts
# while the first runs its plan, and both run the plan to its end with status 0 (each
# helmsman has endpoints of its own: IPC channels, the operator service's port, the clock
# synchronisation's port). Skipped (77) where no private network namespace can be made,
# where a second demo is refused instead.
#
#   HELMSMAN_BIN=... bash run_two_demos.sh <scripts/run.sh> <work folder>
set -uo pipefail
SCRIPT=${1:?run.sh}
WORK=${2:?work folder}
ROOT=$(cd "$(dirname "$SCRIPT")/.." && pwd)
mkdir -p "$WORK"
if ! bash "$ROOT/testsupport/netns/netns-run.sh" true >/dev/null 2>&1; then
  echo "SKIP: no private network namespace can be made here" >&2
  exit 77
fi
pids=()
trap 'for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done' EXIT
for d in first second; do
  rm -f "$WORK/$d.out"
  RUN_DIR=$WORK/$d timeout 600 bash "$SCRIPT" --no-build >"$WORK/$d.out" 2>&1 &
  pids+=("$!")
  # The next one starts once this one runs its plan.
  for _ in $(seq 1200); do
    grep -qF "plan: " "$WORK/$d.out" && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
done
failed=0
i=0
for d in first second; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  i=$((i + 1))
  if [ "$rc" != 0 ] || ! grep -qF "plan demoSquare finished" "$WORK/$d.out"; then
    echo "CHECK FAILED: the $d demo ended with status $rc (124: still running after 600 s) without its plan's end:" >&2
    tail -n 15 "$WORK/$d.out" >&2
    echo "--- its helmsman.out:" >&2
    tail -n 15 "$WORK/$d/helmsman.out" >&2 2>/dev/null
    failed=1
  fi
done
pids=()
[ "$failed" = 0 ] && echo "both demos ran their plans to the end, at once"
exit "$failed"
