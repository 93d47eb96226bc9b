#!/usr/bin/env bash
# The arm link on a busy machine: both programs at the bus cycle beside busy loops that
# this script starts and ends (usage below, or --help). A benchmark for a run by hand,
# not a test: its figures depend on the machine.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/arm-busy-bench.sh [--no-build]
  Starts BUSY_LOOPS busy loops (normal priority, one process each), then runs the demo of
  scripts/run-arm.sh DEMO_RUNS times and its --measure once for MEASURE_S seconds beside
  them, ends the loops by their process ids and prints the two figures:
  - the demo: how many runs ended with status 0 and their plan finished (wanted: all);
  - the measurement: missing commands (wanted: none), and helmsman's longest stall (the
    longest time it held an arm state it had not answered; the time without a command,
    which also counts stagehand's own stalls, is shown beside it) against one bus cycle
    plus twice this machine's wake-up maximum on helmsman's control CPU in the same run
    (wanted: within it).
  Its last line says whether both figures are met. Status 0 when the runs gave their
  figures (met or not: a benchmark, its figures depend on the machine), 1 when a
  measurement gave none, 77 when run-arm.sh cannot make its namespaces here.
  --no-build  skips the install and build step of run-arm.sh
  -h, --help  this text
Environment:
  BUSY_LOOPS    busy loops beside the runs (default 8; 0: none)
  DEMO_RUNS     runs of the demo (default 10; 0: none)
  MEASURE_S     seconds of the measurement (default 30; 0: none)
  BENCH_DIR     folder of the runs' output (default build/arm-busy-bench; emptied first,
                one folder per run in it)
  BUS_CYCLE_US, ARM_CPUS, DEMO_PLAN, PLAN_LIMIT_S are passed on to scripts/run-arm.sh.
USAGE
}
BUILD=1
for arg in "$@"; do
  case "$arg" in
    --no-build) BUILD=0 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "arm-busy-bench.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done
count() {  # name value max
  [[ "$2" =~ ^[0-9]{1,6}$ ]] && [ "$2" -le "$3" ] ||
    { echo "arm-busy-bench.sh: $1 must be a whole number from 0 to $3" >&2; exit 2; }
}
BUSY_LOOPS=${BUSY_LOOPS:-8}
DEMO_RUNS=${DEMO_RUNS:-10}
MEASURE_S=${MEASURE_S:-30}
count BUSY_LOOPS "$BUSY_LOOPS" 256
count DEMO_RUNS "$DEMO_RUNS" 1000
count MEASURE_S "$MEASURE_S" 3600
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${BENCH_DIR:-$ROOT/build/arm-busy-bench}
case "$OUT" in /*) ;; *) OUT=$ROOT/$OUT ;; esac

if [ "$BUILD" = 1 ]; then
  bash scripts/deps.sh
  bash scripts/build.sh --target stagehand --target helmsman --target arm_bus_probe --target wakeup_latency
fi
mkdir -p "$OUT"
# Only what an earlier run of this script left: the run folders of run-arm.sh.
rm -rf "$OUT"/demo-* "$OUT"/measure "$OUT"/summary.txt

LOOPS=()
end_loops() {
  local p
  for p in "${LOOPS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${LOOPS[@]}"; do wait "$p" 2>/dev/null || true; done
  LOOPS=()
}
trap end_loops EXIT
trap 'end_loops; exit 130' INT
trap 'end_loops; exit 143' TERM
trap 'end_loops; exit 129' HUP
for _ in $(seq "$BUSY_LOOPS"); do
  # A loop of the shell itself: no process is started per turn.
  bash -c 'trap "exit 0" TERM; while :; do :; done' </dev/null >/dev/null 2>&1 &
  LOOPS+=("$!")
done
echo "arm-busy-bench: $BUSY_LOOPS busy loops (pids ${LOOPS[*]:-none}); output in $OUT"

ok_runs=0
for i in $(seq "$DEMO_RUNS"); do
  log=$OUT/demo-$i.out
  rc=0
  RUN_DIR=$OUT/demo-$i bash scripts/run-arm.sh --no-build </dev/null >"$log" 2>&1 || rc=$?
  if [ "$rc" = 0 ] && grep -qE "^plan .* finished" "$log"; then
    ok_runs=$((ok_runs + 1))
    echo "  demo run $i: status 0, plan finished"
  else
    echo "  demo run $i: status $rc: $(grep -m1 -E "run-arm failed|failed" "$log" || tail -n 1 "$log")"
  fi
done

measured=1 stall= gap= bound= missing= wake=
if [ "$MEASURE_S" -gt 0 ]; then
  log=$OUT/measure.out
  rc=0
  RUN_DIR=$OUT/measure MEASURE_S=$MEASURE_S bash scripts/run-arm.sh --no-build --measure </dev/null >"$log" 2>&1 || rc=$?
  sed 's/^/  /' "$log" | grep -E "missing commands|longest stall|wake-up latency|missed cycle|faulted|run-arm failed" || true
  missing=$(sed -nE 's/.*missing commands \(states helmsman never answered\): ([0-9]+).*/\1/p' "$log" | head -n1)
  gap=$(sed -nE 's/.*longest stall: helmsman ([0-9.]+) ms without a command.*/\1/p' "$log" | head -n1)
  stall=$(sed -nE 's/.*without a command \(([0-9.]+) ms of it with a state to answer\).*/\1/p' "$log" | head -n1)
  wake=$(sed -nE 's/.*wake-up latency.*max ([0-9.]+) us.*/\1/p' "$log" | head -n1)
  cycle_us=${BUS_CYCLE_US:-1000}
  if [ "$rc" = 77 ]; then
    echo "arm-busy-bench: SKIP: $(grep -m1 SKIP "$log" || tail -n 1 "$log")"
    exit 77
  fi
  if [ "$rc" != 0 ] || [ -z "$missing" ] || [ -z "$stall" ] || [ -z "$wake" ]; then
    measured=0
    echo "  the measurement failed (status $rc): $(tail -n 1 "$log")"
  else
    bound=$(awk -v c="$cycle_us" -v w="$wake" 'BEGIN { printf "%.3f", (c + 2 * w) / 1000 }')
  fi
fi
end_loops

{
  echo "beside $BUSY_LOOPS busy loops, bus cycle ${BUS_CYCLE_US:-1000} us:"
  if [ "$DEMO_RUNS" -gt 0 ]; then
    echo "  demo: $ok_runs of $DEMO_RUNS runs ended with status 0 and their plan finished"
  fi
  if [ "$MEASURE_S" -gt 0 ] && [ "$measured" = 1 ]; then
    echo "  measurement ($MEASURE_S s): $missing missing commands; helmsman's longest stall $stall ms with a state" \
      "to answer ($gap ms without a command, stagehand's own stalls included), bound $bound ms (one cycle plus" \
      "twice the wake-up maximum of $wake us on its control CPU)"
  elif [ "$MEASURE_S" -gt 0 ]; then
    echo "  measurement ($MEASURE_S s): failed"
  fi
} | tee "$OUT/summary.txt"
met=1
[ "$ok_runs" = "$DEMO_RUNS" ] || met=0
if [ "$MEASURE_S" -gt 0 ]; then
  if [ "$measured" = 1 ] && [ "$missing" = 0 ] &&
    awk -v s="$stall" -v b="$bound" 'BEGIN { exit !(s <= b) }'; then :; else met=0; fi
fi
if [ "$met" = 1 ]; then echo "arm-busy-bench: both figures met"; else echo "arm-busy-bench: a figure is not met"; fi
[ "$measured" = 1 ] || exit 1
exit 0
