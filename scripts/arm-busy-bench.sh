#!/usr/bin/env bash
# The arm link on a busy machine: both programs at the bus cycle beside busy loops that
# this script starts and ends (usage below, or --help). A benchmark for a run by hand,
# not a test: its figures depend on the machine.
set -euo pipefail
umask 022  # what it makes (the output folder, its logs) is never writable by others, whatever the caller's umask

usage() {
  cat <<'USAGE'
Usage: bash scripts/arm-busy-bench.sh [--no-build]
  Starts BUSY_LOOPS busy loops (normal priority, one process each), then runs the demo of
  scripts/run-arm.sh DEMO_RUNS times and its --measure once for MEASURE_S seconds beside
  them, ends the loops by their process ids and prints the two figures, with the load
  average at the start and at the end:
  - the demo: how many runs ended with status 0 and their plan finished (wanted: all),
    and in how many this machine's own stalls were past the arm's watch (as run-arm.sh
    measures and names them: a FIFO 99 thread on the programs' CPUs);
  - the measurement: missing commands (wanted: none), and helmsman's longest stall (the
    longest time it held an arm state it had not answered; the time without a command,
    which also counts stagehand's own stalls, is shown beside it) against one bus cycle
    plus twice this machine's wake-up maximum on helmsman's control CPU in the same run
    (wanted: within it); a measurement that ended on a stop of the arm with the machine's
    own stalls past the arm's watch gives that as its figure.
  Its last line says whether both figures are met. Status 0 when the runs gave their
  figures (met or not: a benchmark, its figures depend on the machine), 1 when a
  measurement gave none or BENCH_DIR is refused, 77 when run-arm.sh cannot make its
  namespaces here. Stopped (Ctrl-C, SIGTERM, a closed terminal: 130, 143, 129) it ends
  the run-arm.sh it runs (SIGTERM; SIGKILL 60 s later) and its busy loops; killed
  (SIGKILL), a watcher ends them within a second.
  --no-build  skips the install and build step of run-arm.sh
  -h, --help  this text
Environment:
  BUSY_LOOPS    busy loops beside the runs (default 8; 0: none)
  DEMO_RUNS     runs of the demo (default 10; 0: none)
  MEASURE_S     seconds of the measurement (default 30; 0: none)
  BENCH_DIR     folder of the runs' output (default build/arm-busy-bench): a new or empty
                folder, or one this script made (its mark .qzv-arm-busy-bench); in it
                summary.txt, demo-<n>.out, measure.out and the run folders demo-<n> and
                measure. Only those are replaced (a run folder only when run-arm.sh made
                it); anything else in it is left as it is. A folder holding anything else
                without the mark, or a run folder that run-arm.sh did not make, is
                refused untouched (status 1). As a run folder of run-arm.sh it must be
                the caller's own, writable by no one else, below folders of the caller's or
                root's that others cannot change (a sticky one such as /tmp excepted), not
                reached through another user's link; its mark and logs are written only as
                plain files (a link or FIFO there is refused, status 1)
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
# Seconds a stopped run-arm.sh has to end on SIGTERM before it is killed: 60 (the tests
# give less).
KILL_S=${QZV_ARM_BENCH_KILL_S:-60}
count QZV_ARM_BENCH_KILL_S "$KILL_S" 3600
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/lib/run-folder.sh
source scripts/lib/run-folder.sh
OUT=${BENCH_DIR:-$ROOT/build/arm-busy-bench}
case "$OUT" in /*) ;; *) OUT=$ROOT/$OUT ;; esac

# The output folder: what is in it is replaced only where this script made it. Its mark
# (.qzv-arm-busy-bench) is locked for the script's life (descriptor 8, not handed on), so
# a second bench on the same folder is refused.
MARK=.qzv-arm-busy-bench
refuse() { echo "arm-busy-bench.sh: refused: $1; nothing in $OUT was touched" >&2; exit 1; }
# It may run as root, so it works only in a folder that no other user can change, as the
# run folders (scripts/lib/run-folder.sh): the caller's own, writable by no one else, every
# folder above it the caller's or root's and not writable by others (a sticky one, as /tmp,
# above a folder of the caller's own excepted). A missing folder is made one at a time as
# checked; from here on the folder is named by its path with every link resolved.
if [[ "$OUT" == *[[:cntrl:]]* ]]; then
  printf -v shown '%q' "$OUT"
  echo "arm-busy-bench.sh: refused: BENCH_DIR's path $shown holds a control character; nothing was touched" >&2
  exit 1
fi
QZV_WALK_WHAT="the output folder" QZV_WALK_VAR=BENCH_DIR run_folder_walk arm-busy-bench.sh "$OUT" make
OUT=$QZV_RUN_FOLDER
# A run folder of run-arm.sh's (its mark .qzv-run), or an empty folder.
run_folder() { [ -d "$1" ] && [ ! -L "$1" ] && { [ -f "$1/.qzv-run" ] || [ -z "$(ls -A -- "$1")" ]; }; }
# An entry of the output folder that this script makes: its logs (plain files) and the
# run folders.
bench_entry() {
  local e=$OUT/$1
  case "$1" in
    summary.txt | measure.out) [ -f "$e" ] && [ ! -L "$e" ] ;;
    measure) run_folder "$e" ;;
    *) if [[ "$1" =~ ^demo-[1-9][0-9]*\.out$ ]]; then [ -f "$e" ] && [ ! -L "$e" ]
       elif [[ "$1" =~ ^demo-[1-9][0-9]*$ ]]; then run_folder "$e"
       else return 1; fi ;;
  esac
}
# The files it writes in the folder (the mark and its logs) are written only when they are
# plain files or missing: never through a link (which the caller may have made), never to
# a FIFO. No one else can add one, the folder being the caller's own, so the file checked
# is the one written.
for f in "$MARK" summary.txt measure.out $(seq -f 'demo-%g.out' "$DEMO_RUNS"); do
  if [ -L "$OUT/$f" ] || { [ -e "$OUT/$f" ] && [ ! -f "$OUT/$f" ]; }; then
    refuse "$OUT/$f is not a plain file (a link, or another kind of file): remove it, or give BENCH_DIR another folder"
  fi
done
if [ ! -f "$OUT/$MARK" ]; then
  # Without the mark (a folder of the user's, or one an earlier version of this script
  # left): taken only when all in it is what this script makes.
  while IFS= read -r -d '' e; do
    bench_entry "${e##*/}" ||
      refuse "BENCH_DIR $OUT holds ${e##*/}, which this script did not make (and it has no $MARK); give BENCH_DIR a new or empty folder"
  done < <(find "$OUT" -mindepth 1 -maxdepth 1 -print0)
fi
exec 8>>"$OUT/$MARK"
flock -n 8 || refuse "BENCH_DIR $OUT is in use by another arm-busy-bench.sh ($(head -n1 "$OUT/$MARK" 2>/dev/null || true))"
printf 'output folder of scripts/arm-busy-bench.sh: pid %s since %s\n' "$$" "$(date '+%F %T')" >"$OUT/$MARK"
# The run folders of this run: new, empty or run-arm.sh's own (which it empties itself).
runs=()
for i in $(seq "$DEMO_RUNS"); do runs+=("demo-$i"); done
[ "$MEASURE_S" = 0 ] || runs+=(measure)
for r in ${runs[@]+"${runs[@]}"}; do
  [ ! -e "$OUT/$r" ] || run_folder "$OUT/$r" ||
    refuse "$OUT/$r is not a run folder of run-arm.sh (no .qzv-run): give BENCH_DIR another folder"
done
# What an earlier run of this script left beyond this run's: its logs, and run folders of
# run-arm.sh's that no run uses now (their lock free).
while IFS= read -r -d '' e; do
  name=${e##*/}
  [ "$name" != "$MARK" ] && bench_entry "$name" || continue
  case "$name" in summary.txt | *.out) rm -f -- "$e"; continue ;; esac
  [[ " ${runs[*]:-} " != *" $name "* ]] || continue
  if [ -f "$e/.qzv-run" ]; then
    flock -n "$e/.qzv-run" true 2>/dev/null || continue
  fi
  rm -rf -- "$e"
done < <(find "$OUT" -mindepth 1 -maxdepth 1 -print0)

if [ "$BUILD" = 1 ]; then
  bash scripts/deps.sh 8>&-
  bash scripts/build.sh --target stagehand --target helmsman --target arm_bus_probe --target wakeup_latency 8>&-
fi

# The busy loops and the run-arm.sh running (RUNNER) are ended by their ids however this
# script ends: by end_loops at its end, by stop_bench on a stop, and by a watcher once it
# is gone without doing so (SIGKILL).
LOOPS=()
RUNNER=
# A new watcher is started before the one it follows is ended, so that nothing goes
# unwatched meanwhile.
watch_all() {
  local old=${RUN_WATCHER:-}
  RUN_WATCHER=
  run_folder_watch ${LOOPS[@]+"${LOOPS[@]}"} ${RUNNER:+"$RUNNER"} 8>&-
  if [ -n "$old" ]; then
    run_folder_end "$old" 10
    wait "$old" 2>/dev/null || true
  fi
}
end_loops() {
  local p
  run_folder_unwatch
  for p in ${LOOPS[@]+"${LOOPS[@]}"}; do run_folder_signal TERM "$p"; done
  for p in ${LOOPS[@]+"${LOOPS[@]}"}; do wait "$p" 2>/dev/null || true; done
  LOOPS=()
}
# A stop: the run-arm.sh running ends its programs on SIGTERM (bounded: SIGKILL after 60 s,
# KILL_S, its own watcher then ends them), then the loops end; the status of the stop.
# shellcheck disable=SC2317  # run by the traps, through run_folder_stop
stop_bench() {
  local t i=0
  trap '' INT TERM HUP
  if [ -n "$RUNNER" ]; then
    run_folder_signal TERM "$RUNNER"
    run_folder_start_of "$RUNNER" t
    while [ -n "$t" ] && [ "$i" -lt $((KILL_S * 10)) ]; do
      sleep 0.1
      i=$((i + 1))
      run_folder_start_of "$RUNNER" t
    done
    [ -z "$t" ] || run_folder_signal KILL "$RUNNER"
    wait "$RUNNER" 2>/dev/null || true
    RUNNER=
  fi
  end_loops
  exit "$1"
}
# A stop while a program is being started is held until its id is noted (see
# run_folder_stop): else it would leave that program running, a busy loop for ever (and
# wait for it), a run-arm.sh until its time to end is up.
trap end_loops EXIT
trap 'run_folder_stop stop_bench 130' INT
trap 'run_folder_stop stop_bench 143' TERM
trap 'run_folder_stop stop_bench 129' HUP
for _ in $(seq "$BUSY_LOOPS"); do
  # A loop of the shell itself: no process is started per turn.
  run_folder_starting
  bash -c 'trap "exit 0" TERM; while :; do :; done' </dev/null >/dev/null 2>&1 8>&- &
  LOOPS+=("$!")
  run_folder_started "$!"
done
watch_all
echo "arm-busy-bench: $BUSY_LOOPS busy loops (pids ${LOOPS[*]:-none}); output in $OUT"

# run_arm <log> <run-arm.sh's arguments>...: a run of run-arm.sh (its environment given
# before the call) in the background, so that a stop of this script is taken at once;
# its status in rc.
run_arm() {
  local log=$1
  shift
  rc=0
  run_folder_starting
  bash scripts/run-arm.sh "$@" </dev/null >"$log" 2>&1 8>&- &
  RUNNER=$!
  run_folder_started "$RUNNER"
  watch_all
  wait "$RUNNER" || rc=$?
  RUNNER=
  watch_all
}

# The machine's own stalls in a run, as run-arm.sh gives them (empty where it did not):
# "past the arm's watch (<figures>)" or "within the arm's watch (<figures>)".
STALLED_PAST="this machine's own stalls in this run were past the arm's watch"
stalls_of() {
  local figures
  figures=$(grep -F "this machine's own stalls in this run" "$1" |
    grep -oE "longest stall [0-9.]+ ms, [0-9.]+ bus cycles of [0-9]+ us lost in the worst 100 \([0-9]+ wake-ups[^)]*\)" |
    tail -n 1 || true)
  [ -n "$figures" ] || return 0
  if grep -qF "$STALLED_PAST" "$1"; then echo "the machine's own stalls past the arm's watch ($figures)"
  else echo "the machine's own stalls within the arm's watch ($figures)"; fi
}
load_now() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }
LOAD_START=$(load_now)
ok_runs=0 stalled_runs=0
for i in $(seq "$DEMO_RUNS"); do
  log=$OUT/demo-$i.out
  RUN_DIR=$OUT/demo-$i run_arm "$log" --no-build
  stalls=$(stalls_of "$log")
  ! grep -qF "$STALLED_PAST" "$log" || stalled_runs=$((stalled_runs + 1))
  if [ "$rc" = 0 ] && grep -qE "^plan .* finished" "$log"; then
    ok_runs=$((ok_runs + 1))
    echo "  demo run $i: status 0, plan finished${stalls:+; $stalls}"
  else
    echo "  demo run $i: status $rc: $(grep -m1 -E "run-arm failed|failed" "$log" || tail -n 1 "$log")${stalls:+; $stalls}"
  fi
done

measured=1 stall= gap= bound= missing= wake=
if [ "$MEASURE_S" -gt 0 ]; then
  log=$OUT/measure.out
  RUN_DIR=$OUT/measure MEASURE_S=$MEASURE_S run_arm "$log" --no-build --measure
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
  if [ "$rc" != 0 ] && grep -qF "$STALLED_PAST" "$log"; then
    # A figure too: the machine could not hold the bus cycle.
    measured=stalled
    echo "  the measurement ended on a stop of the arm: $(stalls_of "$log")"
  elif [ "$rc" != 0 ] || [ -z "$missing" ] || [ -z "$stall" ] || [ -z "$wake" ]; then
    measured=0
    echo "  the measurement failed (status $rc): $(tail -n 1 "$log")"
  else
    bound=$(awk -v c="$cycle_us" -v w="$wake" 'BEGIN { printf "%.3f", (c + 2 * w) / 1000 }')
  fi
fi
end_loops

{
  echo "beside $BUSY_LOOPS busy loops, bus cycle ${BUS_CYCLE_US:-1000} us, load average $LOAD_START at the start," \
    "$(load_now) at the end ($(nproc) CPUs):"
  if [ "$DEMO_RUNS" -gt 0 ]; then
    echo "  demo: $ok_runs of $DEMO_RUNS runs ended with status 0 and their plan finished; in $stalled_runs the" \
      "machine's own stalls were past the arm's watch"
  fi
  if [ "$MEASURE_S" -gt 0 ] && [ "$measured" = stalled ]; then
    echo "  measurement ($MEASURE_S s): the arm stopped; $(stalls_of "$log"): the machine could not hold the bus cycle"
  elif [ "$MEASURE_S" -gt 0 ] && [ "$measured" = 1 ]; then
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
[ "$measured" != 0 ] || exit 1
exit 0
