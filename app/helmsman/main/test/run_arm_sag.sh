#!/usr/bin/env bash
# The demo on the arm cell (scripts/run-arm.sh) with a payload on the simulated arm that
# helmsman's model does not know. A tenth of the arm's weight (1.86 kg) makes the first
# joint move rest off its target beyond its tolerance, 0.15 kg the square's first linear
# move: the run ends soon after (not at PLAN_LIMIT_S) by helmsman's planned end, the brakes
# engaged at rest, with status 1 and a message that names the move, how far off it rests
# and the payload. A payload small enough that every move still meets its tolerance
# (0.01 kg) runs the demo to its end with status 0.
#
#   STAGEHAND_BIN=... HELMSMAN_BIN=... bash run_arm_sag.sh <scripts/run-arm.sh> <work folder>
#
# SAG_ROWS picks the runs, each "<bus cycle in us>:<payload kg>:<the move that sags|clean>".
set -uo pipefail
# shellcheck source=scripts/lib/arm-rest.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/lib/arm-rest.sh"
SCRIPT=${1:?run-arm.sh}
WORK=${2:?work folder}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
ROWS=${SAG_ROWS:-"2000:1.86:ready 2000:0.15:squareA 2000:0.01:clean"}
for row in $ROWS; do
  [[ "$row" =~ ^[1-9][0-9]{3}:[0-9]{1,2}(\.[0-9]{1,4})?:(ready|jointA|jointB|readyAgain|square[A-D]|squareClose|home|clean)$ ]] ||
    { echo "run_arm_sag.sh: bad row [$row]" >&2; exit 2; }
done
# The plan's bound of the runs: a sag must end its run long before it.
PLAN_LIMIT=400

failed=0
check() {
  echo "CHECK FAILED ($1): $2" >&2
  failed=1
}

# run <bus cycle> <kg> <the move that sags|clean>: one demo run and its verdict; status 2: the machine
# stalled past the arm's watch (no verdict).
run() {
  local cycle=$1 kg=$2 want=$3 c="the demo at a $1 us bus cycle with a payload of $2 kg"
  local run=$WORK/run-$1-$2 log=$WORK/run-$1-$2.txt rc=0 line speed
  rm -rf -- "$run" "$log"
  BUS_CYCLE_US=$cycle ARM_PAYLOAD_KG=$kg PLAN_LIMIT_S=$PLAN_LIMIT RUN_DIR=$run timeout $((PLAN_LIMIT + 200)) \
    bash "$SCRIPT" --no-build </dev/null >"$log" 2>&1 || rc=$?
  grep -v "DCM Diff" "$log" | grep -vE "^  (arm|plan): " | tail -n 20
  [ "$rc" = 77 ] && exit 77
  stalled_run "$k" "$(cat "$log")" && return 2
  local sout=$run/stagehand.out hout=$run/helmsman.out
  if [ "$want" = clean ]; then
    [ "$rc" = 0 ] || check "$c" "run-arm.sh ended with status $rc, not 0"
    grep -qF "the plan finished" "$log" || check "$c" "the plan did not finish"
    grep -qF "the arm sags" "$log" && check "$c" "a sag was said: $(grep -m1 -F "the arm sags" "$log")"
    return 0
  fi
  [ "$rc" = 1 ] || check "$c" "run-arm.sh ended with status $rc, not 1"
  grep -qF "did not end within" "$log" && check "$c" "it ended at PLAN_LIMIT_S, not at the sag"
  local kind=joint off="A[1-7] rests [0-9]+\.[0-9]{2} deg off it .*beyond the move's tolerance of 0\.10 deg"
  case "$want" in square*) kind=linear off="its tool rests [0-9]+\.[0-9]{2} mm off it, turned [0-9]+\.[0-9]{2} deg, beyond the move's tolerance of 0\.20 mm and 0\.29 deg" ;; esac
  line=$(grep -m1 -F "run-arm failed: the arm sags: the $kind move $want does not reach its target: " "$log")
  if [ -z "$line" ]; then check "$c" "no failure naming the sag of the $kind move $want"
  elif ! grep -qE "$off, at rest for [0-9.]+ s of the arm's time with no motion commanded, .*; the simulated arm carries $kg kg at its flange that helmsman's model does not know$" <<<"$line"; then
    check "$c" "the sag is not said with its offset, the tolerance and the payload: $line"
  fi
  grep -qF "the plan did not finish: the arm sagged in the $kind move $want" "$log" ||
    check "$c" "the plan log's line does not say the sag"
  # The arm ends by its planned end: helmsman ends by its own end, stagehand's brakes
  # engage once, on an arm at rest, no missed command, no Cat.0.
  grep -qF "close robot demo program!" "$hout" || check "$c" "helmsman did not end by its own end"
  line=$(grep -F "[COMM] brakes engaged" "$sout")
  speed=$(sed -n 's/.*largest joint speed \([0-9.]*\) rad\/s.*/\1/p' <<<"$line")
  if [ "$(grep -c . <<<"$line")" != 1 ]; then check "$c" "stagehand did not report its brakes engaged once: [$line]"
  elif ! awk -v s="$speed" -v rest="$ARM_REST_SPEED" 'BEGIN { exit !(s != "" && s + 0 <= rest + 0) }'; then
    check "$c" "stagehand engaged the brakes of a moving arm: $line"
  fi
  grep -qF "[COMM] The controller ends its control as planned" "$sout" ||
    check "$c" "stagehand did not take helmsman's end as planned"
  grep -qE "Missed messages|\[SYSTEM STATE\] Cat\.0 Stop" "$sout" && check "$c" "stagehand stopped the arm on missed commands"
  grep -qE "^stagehand ended \(status 0\)" "$log" || check "$c" "stagehand did not end with status 0"
  return 0
}

# A run the machine itself stalled past the arm's watch is run again (no verdict); a row
# whose every run stalled skips the test, unless a row before it failed.
# shellcheck source=testsupport/stalls/stalled-runs.sh
source "$(dirname "$0")/../../../../testsupport/stalls/stalled-runs.sh"
for row in $ROWS; do
  IFS=: read -r cycle kg want <<<"$row"
  for k in $(seq "$STALLED_RUNS"); do
    run "$cycle" "$kg" "$want"
    [ $? = 2 ] || continue 2
  done
  [ "$failed" = 0 ] || exit 1
  stalled_skip
done
[ "$failed" = 0 ] && echo "run-arm on an arm heavier than helmsman's model: each run as expected"
exit "$failed"
