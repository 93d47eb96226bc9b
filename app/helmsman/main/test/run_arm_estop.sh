#!/usr/bin/env bash
# The simulated cell's e-stop (SIGUSR1 to stagehand, its simulated safety board's button)
# pressed while the demo on the arm cell (scripts/run-arm.sh) moves the arm, helmsman alive:
# the board's Cat.1 stop. Each run must end as a safe stop: stagehand engages the brakes
# only with the arm at rest (every joint below ARM_REST_SPEED of scripts/lib/arm-rest.sh)
# before the stop's bound of 705 cycles, the arm drifting at most 0.02 rad from where it
# first read below the rest speed, the torque off after the brakes; no missed commands and
# no Cat.0; helmsman runs on through the stop and reports it (the board's Cat.1 state),
# never a fault or a finished plan; run-arm.sh fails the run as documented (status 1:
# "the e-stop stopped the arm (Cat.1): its brakes engaged at rest ...").
#
#   STAGEHAND_BIN=... HELMSMAN_BIN=... bash run_arm_estop.sh <scripts/run-arm.sh> <work folder>
#
# ESTOP_ROWS picks the runs, each "<bus cycle in us>:<ready|square>[:<kg>]" (default: the
# joint move and a linear move of the square at BUS_CYCLE_US, 2000 unless given); <kg>: a
# payload the simulated arm carries that the models do not know (ARM_PAYLOAD_KG).
set -uo pipefail
# shellcheck source=scripts/lib/arm-rest.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/lib/arm-rest.sh"
SCRIPT=${1:?run-arm.sh}
WORK=${2:?work folder}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
DEFAULT_CYCLE_US=${BUS_CYCLE_US:-2000}
ROWS=${ESTOP_ROWS:-"$DEFAULT_CYCLE_US:ready $DEFAULT_CYCLE_US:square"}
for row in $ROWS; do
  [[ "$row" =~ ^[1-9][0-9]{2,6}:(ready|square)(:[0-9]{1,2}(\.[0-9]{1,3})?)?$ ]] || { echo "run_arm_estop.sh: bad row [$row]" >&2; exit 2; }
done
# The stop's bound in cycles and the drift allowed (rad); an arm already at rest takes the
# rest's count of cycles (ARM_REST_CYCLES) to its brakes: a stop braked in no more is no stop
# of a moving arm.
STOP_BOUND_CYCLES=705
DRIFT_RAD=0.02
# The speed the arm is moving at when the e-stop is pressed, at least (rad/s).
MOVING_SPEED=0.07

failed=0
check() {
  echo "CHECK FAILED ($1): $2" >&2
  failed=1
}
RUN_PID=
trap '[ -z "$RUN_PID" ] || kill -TERM "$RUN_PID" 2>/dev/null' EXIT

# run <node pattern> <seconds> <move>: one demo run, its e-stop pressed that long into the
# first node the pattern names (helmsman's "[PT_TRANSITION] - from X to Y" lines).
run() {
  local node=$1 into=$2 move=$3 c="e-stop during the $3 at a $BUS_CYCLE_US us bus cycle${PAYLOAD:+ with a payload of $PAYLOAD kg}"
  local run=$WORK/run-$BUS_CYCLE_US-${move%% *}${PAYLOAD:+-$PAYLOAD} log=$WORK/run-$BUS_CYCLE_US-${move%% *}${PAYLOAD:+-$PAYLOAD}.txt
  local rc i spid line speed cycles drift
  rm -rf -- "$log" "$run"
  RUN_DIR=$run PLAN_LIMIT_S=300 ARM_PAYLOAD_KG=${PAYLOAD:-0} setsid bash "$SCRIPT" --no-build >"$log" 2>&1 &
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
  spid=$(sed -n 's/^stagehand runs as pid \([0-9]*\): kill -USR1 .*/\1/p' "$log" | head -n 1)
  sleep "$(awk -v s="$into" -v c="$BUS_CYCLE_US" 'BEGIN { printf "%.2f", s * c / 2000 }')"  # the move under way
  if [ -z "$spid" ]; then
    check "$c" "run-arm.sh did not say stagehand's pid"
  else
    kill -USR1 "$spid"
  fi
  # run-arm.sh ends the run once the stop's brakes engaged and the torque is off (bounded).
  i=0
  while kill -0 "$RUN_PID" 2>/dev/null && [ "$i" -lt 600 ]; do i=$((i + 1)); sleep 0.1; done
  if kill -0 "$RUN_PID" 2>/dev/null; then
    check "$c" "run-arm.sh did not end within 60 s of the e-stop"
    kill -KILL -- "-$RUN_PID" 2>/dev/null
  fi
  rc=0
  wait "$RUN_PID" || rc=$?
  RUN_PID=
  grep -v "DCM Diff" "$log" | sed -n '/the e-stop stopped the arm/,$p' | head -n 8
  [ "$rc" = 77 ] && exit 77
  stalled_run "$k" "$(cat "$log")" && return 2
  local sout=$run/stagehand.out hout=$run/helmsman.out
  # The press, and the board's stop.
  grep -qF "[E-STOP] The simulated safety board's e-stop button is pressed (SIGUSR1)" "$sout" ||
    check "$c" "stagehand did not log the e-stop's press"
  grep -qF "[SYSTEM STATE] Cat.1 Stop" "$sout" || check "$c" "the board did not stop the arm (Cat.1)"
  # helmsman tells the board's stop and the plan it stopped in the move, the arm moving then
  # (the plan log's last row, the arm's state at the stop: its largest joint speed).
  grep -qF "Safety board state transition [NORMAL] -> [CAT_1_STOP]" "$hout" ||
    check "$c" "helmsman did not tell the board's Cat.1 stop"
  line=$(grep -E "plan \[[A-Za-z]+\] stopped before its end, in node \[" "$hout" | head -n 1)
  grep -qE "in node \[($node)\]" <<<"$line" || check "$c" "helmsman did not tell the plan stopped in the move: [$line]"
  speed=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /^Jnt[0-9]CurVel$/) col[i] = 1; next }
    { m = 0; for (i in col) { v = $i < 0 ? -$i : $i; if (v > m) m = v } } END { printf "%.4f", m }' \
    "$(ls -t "$run"/*.csv 2>/dev/null | head -n 1)" 2>/dev/null)
  echo "  the arm's largest joint speed at the stop (plan log): ${speed:-none} rad/s"
  awk -v s="$speed" -v b="$MOVING_SPEED" 'BEGIN { exit !(s != "" && s + 0 >= b + 0) }' ||
    check "$c" "the arm was not moving at speed at the stop (${speed:-no plan log} rad/s, below $MOVING_SPEED)"
  # The brakes once, at rest, before the bound, the arm kept where it came to rest.
  line=$(grep -E "\[COMM\] Cat\.1 stop: .*brakes engage" "$sout")
  echo "  stagehand: ${line#*] [COMM] }"
  speed=$(sed -n 's/.*largest joint speed \([0-9.]*\) rad\/s.*/\1/p' <<<"$line")
  cycles=$(sed -n 's/.* \([0-9]*\) cycles into \(the stop\|it\).*/\1/p' <<<"$line")
  drift=$(sed -n 's/.*drift \([0-9.-]*\) rad .*/\1/p' <<<"$line")
  if [ "$(grep -c . <<<"$line")" != 1 ]; then
    check "$c" "stagehand did not report the stop's brakes once: [$line]"
  else
    awk -v s="$speed" -v rest="$ARM_REST_SPEED" 'BEGIN { exit !(s != "" && s + 0 <= rest + 0) }' ||
      check "$c" "the brakes engaged on a moving arm: $line"
    [ -n "$cycles" ] && [ "$cycles" -lt "$STOP_BOUND_CYCLES" ] || check "$c" "the brakes engaged at the stop's bound: $line"
    [ -n "$cycles" ] && [ "$cycles" -gt "$ARM_REST_CYCLES" ] ||
      check "$c" "the arm was at rest at the press (its brakes $cycles cycles in): no moving arm was stopped"
    awk -v d="$drift" -v b="$DRIFT_RAD" 'BEGIN { exit !(d != "" && d + 0 >= 0 && d + 0 <= b + 0) }' ||
      check "$c" "the arm drifted more than $DRIFT_RAD rad before its brakes: $line"
  fi
  # The torque off after the brakes.
  awk '/\[COMM\] Cat\.1 stop: .*brakes engage/ { b = 1 } /\[COMM\] Torque off/ && b { t = 1 } END { exit !t }' "$sout" ||
    check "$c" "stagehand did not put the torque off after the brakes"
  # Up to the brakes: under them a single missed command (run-arm.sh ends helmsman once the
  # torque is off, a stall of the machine) only makes every joint hold.
  sed -E '/\[COMM\] Cat\.1 stop: .*brakes engage/q' "$sout" | grep -qF "Missed messages" &&
    check "$c" "stagehand reported missed commands before the stop's brakes"
  grep -qF "[SYSTEM STATE] Cat.0 Stop" "$sout" && check "$c" "stagehand stopped the arm with Cat.0"
  # helmsman alive through the stop, telling it, with no fault and no finished plan.
  grep -qF "lost the arm driver" "$hout" && check "$c" "helmsman lost its arm driver"
  grep -qF "to [FAULT]" "$hout" && check "$c" "helmsman went to its fault state"
  grep -qE "plan \[[A-Za-z]+\] finished" "$hout" && check "$c" "helmsman reported the plan finished"
  # The run's status and reason, as documented.
  [ "$rc" = 1 ] || check "$c" "run-arm.sh ended with status $rc, not 1"
  grep -qF "run-arm failed: the e-stop stopped the arm (Cat.1): its brakes engaged at rest" "$log" ||
    check "$c" "run-arm.sh did not name the e-stop's safe stop: $(grep -F "run-arm failed" "$log")"
}

# shellcheck source=testsupport/stalls/stalled-runs.sh
source "$(dirname "$0")/../../../../testsupport/stalls/stalled-runs.sh"
for row in $ROWS; do
  IFS=: read -r BUS_CYCLE_US move PAYLOAD <<<"$row"
  export BUS_CYCLE_US
  for k in $(seq "$STALLED_RUNS"); do
    case $move in
      # The joint move to the ready pose is at its full speed 3 s of the arm's time into it.
      ready) run ready 6 "joint move ready" ;;
      square) run "squareA|squareB" 0.4 "linear move of the square" ;;
    esac
    [ $? = 2 ] || continue 2
  done
  [ "$failed" = 0 ] || exit 1
  stalled_skip
done
[ "$failed" = 0 ] && echo "run-arm e-stop: each e-stop braked the arm at rest before its bound, helmsman ran on and told it"
exit "$failed"
