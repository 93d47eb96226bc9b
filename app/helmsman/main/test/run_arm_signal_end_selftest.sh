#!/usr/bin/env bash
# run_arm_signal_end.sh judged on a stand-in for run-arm.sh that plays one signalled run
# (helmsman's and stagehand's lines as they end, both with status 0): an end whose
# planned end is commanded with the arm at rest (up to the arm's rest speed) passes; one
# above it, or reached by helmsman's stop bound however slow the arm by then, fails; so do
# brakes engaged above the rest speed; a row with a payload runs; a row it does not know is
# refused (status 2) before anything runs.
#
#   bash run_arm_signal_end_selftest.sh <run_arm_signal_end.sh> <work folder>
set -uo pipefail
JUDGE=${1:?run_arm_signal_end.sh}
WORK=${2:?work folder}
rm -rf -- "$WORK"
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
STANDIN=$WORK/run-arm-standin.sh
cat >"$STANDIN" <<'STANDIN_END'
#!/usr/bin/env bash
: >"$WORK/started"
mkdir -p "$RUN_DIR"
h=$RUN_DIR/helmsman.out
s=$RUN_DIR/stagehand.out
: >"$s"
echo "[PT_TRANSITION] - from squareStart to squareA" >"$h"
stopped=0
trap 'stopped=1' TERM INT
for _ in $(seq 600); do [ "$stopped" = 1 ] && break; sleep 0.05; done
{
  echo "[info] the program ends: the running motion is stopped (largest joint speed 0.5000 rad/s) before the arm's planned end, for 0.704 s at most"
  echo "[info] $PLANNED_END"
} >>"$h"
{
  echo "[info] [COMM] The controller ends its control as planned"
  echo "[info] [COMM] brakes engaged, largest joint speed ${BRAKES_SPEED:-0.0100} rad/s"
} >>"$s"
echo "stopping helmsman and stagehand"
echo "  helmsman ended (status 0, 1.20 s after the stop)"
echo "  stagehand ended (status 0, 1.30 s after the stop)"
STANDIN_END

failed=0
# judge <name> <expected status> <expected text on stderr> <rows> <helmsman's planned-end line>
#   [<stagehand's largest joint speed as its brakes engage>]
judge() {
  local rc err=$WORK/$1.err
  rm -f -- "$WORK/started"
  WORK=$WORK PLANNED_END=$5 BRAKES_SPEED=${6:-} SIGNAL_END_ROWS=$4 bash "$JUDGE" "$STANDIN" "$WORK/$1" >"$WORK/$1.out" 2>"$err"
  rc=$?
  if [ "$rc" != "$2" ] || { [ -n "$3" ] && ! grep -qF -- "$3" "$err"; }; then
    echo "FAILED ($1): status $rc (expected $2), stderr expected to hold [$3]:" >&2
    cat "$WORK/$1.out" "$err" >&2
    failed=1
  fi
  [ "$2" != 2 ] || [ ! -e "$WORK/started" ] || { echo "FAILED ($1): the run started on a refused row" >&2; failed=1; }
}
judge at-rest 0 "" 2000:TERM:square \
  "the arm's planned end is commanded 150 cycles into the end, largest joint speed 0.0100 rad/s"
# At the arm's rest speed (0.035 rad/s, read rounded) it is at rest; a digit above it is not.
judge at-the-rest-speed 0 "" 2000:TERM:square \
  "the arm's planned end is commanded 150 cycles into the end, largest joint speed 0.0350 rad/s"
judge above-the-rest-speed 1 "commanded the planned end of a moving arm" 2000:TERM:square \
  "the arm's planned end is commanded 150 cycles into the end, largest joint speed 0.0351 rad/s"
judge stop-bound 1 "commanded the planned end of a moving arm" 2000:TERM:square \
  "the arm is not at rest 0.704 s into the end: the arm's planned end is commanded 704 cycles into the end, largest joint speed 0.0100 rad/s"
judge brakes-at-the-rest-speed 0 "" 2000:TERM:square \
  "the arm's planned end is commanded 150 cycles into the end, largest joint speed 0.0100 rad/s" 0.0350
judge brakes-above-the-rest-speed 1 "stagehand engaged the brakes of a moving arm" 2000:TERM:square \
  "the arm's planned end is commanded 150 cycles into the end, largest joint speed 0.0100 rad/s" 0.0351
judge payload 0 "" 2000:TERM:square:99.999 \
  "the arm's planned end is commanded 150 cycles into the end, largest joint speed 0.0100 rad/s"
judge unknown-move 2 "bad row [2000:TERM:squares]" 2000:TERM:squares ""
judge short-cycle 2 "bad row [20:TERM:square]" "2000:TERM:square 20:TERM:square" ""
judge bad-payload 2 "bad row [2000:TERM:ready:heavy]" "2000:TERM:ready:heavy" ""
[ "$failed" = 0 ] && echo "run_arm_signal_end.sh: passes an end at rest, fails one by the stop bound, refuses unknown rows"
exit "$failed"
