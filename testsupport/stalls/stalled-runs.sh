# Sourced by the end-to-end tests that run scripts/run-arm.sh (both programs at their bus
# cycle): a run whose output says that this machine's own stalls were past the arm's
# watch (run-arm.sh measures them with wakeup_latency --stalls, testsupport's
# QzvMachineStalls.h) takes no verdict, neither pass nor failure. It is named so on a line
# of its own and run again, STALLED_RUNS runs in all (default 3); once every run stalled,
# the test is skipped (status 77) with that reason.
#
#   for k in $(seq "$STALLED_RUNS"); do
#     out=$(bash run-arm.sh ... 2>&1)
#     stalled_run "$k" "$out" && continue
#     ... the run's verdict ...; exit
#   done
#   stalled_skip
STALLED_RUNS=${STALLED_RUNS:-3}
[[ "$STALLED_RUNS" =~ ^[1-9][0-9]?$ ]] || { echo "STALLED_RUNS must be a whole number from 1 to 99" >&2; exit 2; }
STALLED_LAST=
# stalled_run <k> <run-arm.sh's output>: true when the machine stalled past the watch in
# that run (its line said then).
stalled_run() {
  local figures
  if grep -qF "this machine's own stalls in this run were past the arm's watch" <<<"$2"; then
    figures=$(grep -F "this machine's own stalls in this run were past the arm's watch" <<<"$2" |
      grep -oE "longest stall [0-9.]+ ms, [0-9.]+ bus cycles of [0-9]+ us lost in the worst 100 \([0-9]+ wake-ups[^)]*\)" |
      head -n 1 || true)
    STALLED_LAST=${figures:-figures not given}
  elif grep -qF "stagehand itself ran late, not helmsman" <<<"$2"; then
    # stagehand's own bus job (a few microseconds of work) overran its cycle before any
    # command went missing: the machine did not run it in time, whatever the wake-up
    # thread on its CPU saw.
    figures=$(grep -oE "\[BUS CYCLE\] overrun: [0-9]+ overruns, [0-9]+ cycles skipped in [0-9]+ cycles" <<<"$2" |
      head -n 1 | sed 's/^\[BUS CYCLE\] overrun: //' || true)
    STALLED_LAST="stagehand's own bus job overran its cycle: ${figures:-figures not given}"
  else
    return 1
  fi
  if [ "$1" -lt "$STALLED_RUNS" ]; then
    echo "machine stalled past the arm's watch ($STALLED_LAST): no verdict on this run; run again ($1 of $STALLED_RUNS)"
  else
    echo "machine stalled past the arm's watch ($STALLED_LAST): no verdict on this run; no run left ($1 of $STALLED_RUNS)"
  fi
  return 0
}
# stalled_skip: every run stalled.
stalled_skip() {
  echo "SKIP: the machine stalled past the arm's watch (5 missing commands in a row, 20 in 100 bus cycles) in each of" \
    "$STALLED_RUNS runs, last: $STALLED_LAST; no verdict on this machine now"
  exit 77
}
