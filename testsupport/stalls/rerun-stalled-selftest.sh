#!/usr/bin/env bash
# rerun-stalled.sh on a stand-in run: a run whose output says the machine stalled past the
# arm's watch is run again and named so, never counted; the first run the machine held
# gives the status; every run stalled skips (77); a run that failed on its own is not run again.
#
#   bash rerun-stalled-selftest.sh <work folder>
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${1:?work folder}
rm -rf -- "$WORK"
mkdir -p "$WORK"
# The stand-in: run n (counted in its file) ends on stagehand's own overrun while
# n <= OVERRUN, stalls while n <= STALLED, then ends with STATUS.
cat >"$WORK/run.sh" <<'RUN'
#!/usr/bin/env bash
n=$(($(cat "$COUNT" 2>/dev/null || echo 0) + 1))
echo "$n" >"$COUNT"
if [ "$n" -le "${OVERRUN:-0}" ]; then
  echo "run-arm failed: stagehand stopped the arm during the plan: its own bus job overran ([BUS CYCLE] overrun: 19 overruns, 2$n cycles skipped in 6239 cycles) before helmsman's commands went missing ([COMM] Missed messages. 5/5 sequentially, 5/20 in window.): stagehand itself ran late, not helmsman; this machine's own stalls in this run stayed within the arm's watch (longest stall 3.0 ms, 18.1 bus cycles of 1000 us lost in the worst 100 (23638 wake-ups))" >&2
  exit 1
fi
if [ "$n" -le "$STALLED" ]; then
  echo "run-arm failed: stagehand stopped the arm; this machine's own stalls in this run were past the arm's watch of 5 missing commands in a row, 20 in 100 (longest stall 6.$n ms, 7.3 bus cycles of 1000 us lost in the worst 100 (600$n wake-ups); a FIFO 99 thread woke that late): the machine could not hold the 1000 us bus cycle" >&2
  exit 1
fi
echo "this machine's own stalls in this run stayed within the arm's watch (longest stall 0.1 ms, 0.0 bus cycles of 1000 us lost in the worst 100 (6000 wake-ups))"
exit "$STATUS"
RUN
failed=0
# name|stalled runs|status of the held run|wanted status|runs wanted|lines wanted (;;)|line not wanted
while IFS='|' read -r name stalled status want_rc want_runs want_lines not_line overrun; do
  rm -f "$WORK/count"
  out=$(COUNT=$WORK/count STALLED=$stalled OVERRUN=${overrun:-0} STATUS=$status bash "$HERE/rerun-stalled.sh" bash "$WORK/run.sh" 2>&1)
  rc=$?
  runs=$(cat "$WORK/count")
  bad=
  [ "$rc" = "$want_rc" ] || bad="$bad status $rc, not $want_rc;"
  [ "$runs" = "$want_runs" ] || bad="$bad $runs runs, not $want_runs;"
  while IFS= read -r l; do
    [ -z "$l" ] || grep -qxF -- "$l" <<<"$out" || bad="$bad no line [$l];"
  done < <(sed 's/;;/\n/g' <<<"$want_lines")
  [ -z "$not_line" ] || ! grep -qF -- "$not_line" <<<"$out" || bad="$bad [$not_line] said;"
  if [ -n "$bad" ]; then
    echo "CHECK FAILED ($name):$bad"
    printf '%s\n' "$out" | sed 's/^/  | /'
    failed=1
  else
    echo "ok   $name"
  fi
done <<'CASES'
held at once, passed|0|0|0|1||no verdict
held at once, failed: its failure, not run again|0|1|1|1||no verdict
held at once, failed with status 3: that status|0|3|3|1||no verdict
stalled once, then held and passed|1|0|0|2|machine stalled past the arm's watch (longest stall 6.1 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (6001 wake-ups)): no verdict on this run; run again (1 of 3)|no run left
stalled twice, then held and failed|2|1|1|3|machine stalled past the arm's watch (longest stall 6.2 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (6002 wake-ups)): no verdict on this run; run again (2 of 3)|SKIP
stalled in each of three runs: skipped|3|0|77|3|machine stalled past the arm's watch (longest stall 6.3 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (6003 wake-ups)): no verdict on this run; no run left (3 of 3);;SKIP: the machine stalled past the arm's watch (5 missing commands in a row, 20 in 100 bus cycles) in each of 3 runs, last: longest stall 6.3 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (6003 wake-ups); no verdict on this machine now|
stagehand's own bus job overran once, then held and passed|1|0|0|2|machine stalled past the arm's watch (stagehand's own bus job overran its cycle: 19 overruns, 21 cycles skipped in 6239 cycles): no verdict on this run; run again (1 of 3)|no run left|1
CASES
# STALLED_RUNS from 1 to 99: another is refused (status 2) before anything runs.
for n in 0 100 x 99; do
  rm -f "$WORK/count"
  out=$(STALLED_RUNS=$n COUNT=$WORK/count STALLED=0 STATUS=0 bash "$HERE/rerun-stalled.sh" bash "$WORK/run.sh" 2>&1)
  rc=$?
  if [ "$n" = 99 ]; then
    [ "$rc" = 0 ] && [ "$(cat "$WORK/count")" = 1 ] && ok=1 || ok=
  else
    [ "$rc" = 2 ] && [ ! -e "$WORK/count" ] && [ "$out" = "STALLED_RUNS must be a whole number from 1 to 99" ] && ok=1 || ok=
  fi
  if [ -n "$ok" ]; then echo "ok   STALLED_RUNS=$n"; else
    echo "CHECK FAILED (STALLED_RUNS=$n): status $rc"
    printf '%s\n' "$out" | sed 's/^/  | /'
    failed=1
  fi
done
rm -rf -- "$WORK"
exit "$failed"
