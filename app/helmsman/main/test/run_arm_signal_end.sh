#!/usr/bin/env bash
# The demo on the arm cell (scripts/run-arm.sh) ended while the arm moves, as a user ends
# it: SIGTERM to the script, or Ctrl-C (SIGINT to the run's whole process group, as a
# terminal sends it), during the plan's joint move `ready` and during the square's
# linear moves. Each end must be a controlled stop: helmsman stops the running motion,
# commands the arm's planned end once the arm is at rest, within its stop time,
# stagehand engages the brakes with the arm at rest (both below the arm's one rest speed,
# ARM_REST_SPEED of scripts/lib/arm-rest.sh), no missed
# commands and no Cat.0 stop, and both programs end with status 0 within helmsman's
# bound (the arm's stop time and 1 s of the arm's cycles, here with slack for a loaded
# machine).
#
#   STAGEHAND_BIN=... HELMSMAN_BIN=... bash run_arm_signal_end.sh <scripts/run-arm.sh> <work folder>
#
# SIGNAL_END_ROWS picks the runs, each "<bus cycle in us>:<TERM|INT>:<ready|square>[:<kg>]"
# (default: TERM and INT in each move at BUS_CYCLE_US, 2000 unless given); <kg>: a payload
# the simulated arm carries that the models do not know (run-arm.sh's ARM_PAYLOAD_KG).
set -uo pipefail
# shellcheck source=scripts/lib/arm-rest.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/lib/arm-rest.sh"
SCRIPT=${1:?run-arm.sh}
WORK=${2:?work folder}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
# A 2 ms bus cycle, as on a busy machine: a late cycle mid-plan is not what is tested here.
DEFAULT_CYCLE_US=${BUS_CYCLE_US:-2000}
ROWS=${SIGNAL_END_ROWS:-"$DEFAULT_CYCLE_US:TERM:ready $DEFAULT_CYCLE_US:TERM:square $DEFAULT_CYCLE_US:INT:ready $DEFAULT_CYCLE_US:INT:square"}
for row in $ROWS; do
  [[ "$row" =~ ^[1-9][0-9]{2,6}:(TERM|INT):(ready|square)(:[0-9]{1,2}(\.[0-9]{1,3})?)?$ ]] || { echo "run_arm_signal_end.sh: bad row [$row]" >&2; exit 2; }
done

failed=0
check() {
  echo "CHECK FAILED ($1): $2" >&2
  failed=1
}
RUN_PID=
trap '[ -z "$RUN_PID" ] || kill -TERM "$RUN_PID" 2>/dev/null' EXIT

# run <signal> <node pattern> <seconds> <move>: one demo run, signalled that long into the
# first node the pattern names (from helmsman's "[PT_TRANSITION] - from X to Y" lines),
# the arm moving by then (helmsman's line at its end says so).
run() {
  local sig=$1 node=$2 into=$3 move=$4 c="$1 during the $4 at a $BUS_CYCLE_US us bus cycle${PAYLOAD:+ with a payload of $PAYLOAD kg}"
  local run=$WORK/run-$BUS_CYCLE_US-$sig-${move%% *}${PAYLOAD:+-$PAYLOAD} log=$WORK/run-$BUS_CYCLE_US-$sig-${move%% *}${PAYLOAD:+-$PAYLOAD}.txt rc i
  # helmsman's end, in the arm's cycles (one a bus cycle): its stop (704 at most) and 1000
  # for the arm's state to show its planned end; 5 s more for a loaded machine.
  local END_BOUND_S
  END_BOUND_S=$(awk -v c="$BUS_CYCLE_US" 'BEGIN { printf "%.2f", (704 + 1000) * c / 1e6 + 5 }')
  rm -rf -- "$log" "$run"  # nothing of an earlier run is taken for this one's
  # A session (and process group) of its own: the Ctrl-C goes to the whole run. Started
  # as a terminal starts it, with SIGINT not ignored (a background job of this script
  # would inherit SIGINT ignored, and run-arm.sh could not trap it).
  RUN_DIR=$run PLAN_LIMIT_S=300 ARM_PAYLOAD_KG=${PAYLOAD:-0} python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp("bash", ["bash"] + sys.argv[1:])' "$SCRIPT" --no-build >"$log" 2>&1 &
  RUN_PID=$!
  i=0
  until grep -qE -- "\[PT_TRANSITION\] - from [A-Za-z]+ to ($node)\$" "$run/helmsman.out" 2>/dev/null; do
    if ! kill -0 "$RUN_PID" 2>/dev/null || [ "$i" -ge $((1800 * BUS_CYCLE_US / 2000)) ]; then
      grep -v "DCM Diff" "$log" | tail -n 30
      kill -TERM "$RUN_PID" 2>/dev/null
      wait "$RUN_PID" 2>/dev/null
      RUN_PID=
      stalled_run "$k" "$(cat "$log")" && return 2
      check "$c" "the plan never reached the move ($node)"
      return
    fi
    i=$((i + 1))
    sleep 0.1
  done
  sleep "$(awk -v s="$into" -v c="$BUS_CYCLE_US" 'BEGIN { printf "%.2f", s * c / 2000 }')"  # the move under way
  if [ "$sig" = INT ]; then kill -INT -- "-$RUN_PID"; else kill -TERM "$RUN_PID"; fi
  # The script's end, bounded (it kills what has not ended within 10 s of each stop).
  i=0
  while kill -0 "$RUN_PID" 2>/dev/null && [ "$i" -lt 600 ]; do i=$((i + 1)); sleep 0.1; done
  if kill -0 "$RUN_PID" 2>/dev/null; then
    check "$c" "run-arm.sh did not end within 60 s of the $sig"
    kill -KILL -- "-$RUN_PID" 2>/dev/null
  fi
  rc=0
  wait "$RUN_PID" || rc=$?
  RUN_PID=
  grep -v "DCM Diff" "$log" | sed -n '/stopping helmsman and stagehand/,$p'
  [ "$rc" = 77 ] && exit 77
  stalled_run "$k" "$(cat "$log")" && return 2
  [ "$rc" = 0 ] || check "$c" "run-arm.sh ended with status $rc"
  local sout=$run/stagehand.out hout=$run/helmsman.out line speed t
  # The signal met a moving arm in the move named.
  line=$(sed '/the program ends: the running motion is stopped/q' "$hout" | grep -E "\[PT_TRANSITION\] - from " | tail -n 1)
  grep -qE -- "to ($node)\$" <<<"$line" || check "$c" "the plan was not in the move at the end: $line"
  grep -qF "the program ends: the running motion is stopped" "$hout" ||
    check "$c" "helmsman did not stop a moving arm at its end (the arm was not moving)"
  # helmsman's planned end: the arm below the rest speed, or its stop bound reached. The
  # logs give speeds to 4 decimals, rounded: a speed just below the bound reads as the bound
  # itself (0.03498 rad/s reads 0.0350), so the printed bound passes and a reading a digit
  # above it fails.
  line=$(grep -F "the arm's planned end is commanded" "$hout" | head -n 1)
  echo "  helmsman: ${line#*] }"
  speed=$(sed -n 's/.*largest joint speed \([0-9.]*\) rad\/s.*/\1/p' <<<"$line")
  # The stop fits its time: at rest before the stop time, never by the stop bound.
  if [ -z "$line" ]; then check "$c" "helmsman did not command the arm's planned end"
  elif ! awk -v s="$speed" -v rest="$ARM_REST_SPEED" 'BEGIN { exit !(s != "" && s + 0 <= rest + 0) }' || grep -qF "is not at rest" <<<"$line"; then
    check "$c" "helmsman commanded the planned end of a moving arm: $line"
  fi
  # stagehand's brakes engaged with the arm at rest, once.
  line=$(grep -F "[COMM] brakes engaged" "$sout")
  echo "  stagehand: ${line#*] }"
  speed=$(sed -n 's/.*largest joint speed \([0-9.]*\) rad\/s.*/\1/p' <<<"$line")
  if [ "$(grep -c . <<<"$line")" != 1 ]; then check "$c" "stagehand did not report its brakes engaged once: [$line]"
  elif ! awk -v s="$speed" -v rest="$ARM_REST_SPEED" 'BEGIN { exit !(s != "" && s + 0 <= rest + 0) }'; then
    check "$c" "stagehand engaged the brakes of a moving arm: $line"
  fi
  grep -qF "[COMM] The controller ends its control as planned" "$sout" ||
    check "$c" "stagehand did not take helmsman's end as planned"
  grep -qF "Missed messages" "$sout" && check "$c" "stagehand reported missed commands"
  grep -qF "[SYSTEM STATE] Cat.0 Stop" "$sout" && check "$c" "stagehand stopped the arm with Cat.0"
  grep -qF "lost the arm driver" "$hout" && check "$c" "helmsman lost its arm driver"
  # Both ended with status 0, helmsman within its bound.
  line=$(grep -E "^  helmsman ended \(status" "$log")
  t=$(sed -n 's/.*status 0, \([0-9.]*\) s after the stop.*/\1/p' <<<"$line")
  if [ -z "$t" ]; then check "$c" "helmsman did not end with status 0: [$line]"
  elif ! awk -v t="$t" -v b="$END_BOUND_S" 'BEGIN { exit !(t + 0 <= b + 0) }'; then
    check "$c" "helmsman ended $t s after the stop, beyond $END_BOUND_S s"
  fi
  grep -qE "^  stagehand ended \(status 0," "$log" || check "$c" "stagehand did not end with status 0"
}

# A run the machine itself stalled past the arm's watch is run again (no verdict); a row
# whose every run stalled skips the test, unless a row before it failed.
# shellcheck source=testsupport/stalls/stalled-runs.sh
source "$(dirname "$0")/../../../../testsupport/stalls/stalled-runs.sh"
for row in $ROWS; do
  IFS=: read -r BUS_CYCLE_US sig move PAYLOAD <<<"$row"
  export BUS_CYCLE_US
  for k in $(seq "$STALLED_RUNS"); do
    # The times into a move are those of a 2 ms bus cycle, scaled to the row's.
    case $move in
      # The long joint move to the ready pose starts slowly: the arm is well under way 2 s into it.
      ready) run "$sig" ready 2 "joint move ready" ;;
      square) run "$sig" "squareA|squareB" 0.4 "linear move of the square" ;;
    esac
    [ $? = 2 ] || continue 2
  done
  [ "$failed" = 0 ] || exit 1
  stalled_skip
done
[ "$failed" = 0 ] && echo "run-arm signal end: each end stopped the arm before its brakes engaged, both programs ended with status 0"
exit "$failed"
