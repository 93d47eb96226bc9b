#!/usr/bin/env bash
# The ends of both programs on the arm cell (scripts/run-arm.sh --faults), and what
# helmsman's clean end leaves in its history database: helmsman, stopped by SIGTERM
# while it holds the arm, commands the arm's planned end, so stagehand engages the
# brakes without reporting missed commands, and the history's last brake records are
# the brakes engaged at that end (not the release before it, nor nothing). The database is copied
# the moment each helmsman has ended, before the next one is started.
#
#   STAGEHAND_BIN=... HELMSMAN_BIN=... bash run_arm_end_history.sh <scripts/run-arm.sh> <work folder>
set -uo pipefail
SCRIPT=${1:?run-arm.sh}
WORK=${2:?work folder}
command -v sqlite3 >/dev/null || { echo "SKIP: no sqlite3 to read the history database" >&2; exit 77; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
RUN=$WORK/run
rm -rf -- "$RUN"

# helmsman as run-arm starts it (the same process: exec), with a watcher beside it that
# copies the history database of its working folder once it has ended (gone or a zombie)
# to history-<n>.db; a later helmsman starts only once the copy of the one before is made.
WRAPPER=$WORK/helmsman-history.sh
cat >"$WRAPPER" <<'WRAPPER_END'
#!/usr/bin/env bash
real=$REAL_HELMSMAN_BIN
case "$real" in /tmp/*) [ -d /tmp/host ] && [ ! -e "$real" ] && real=/tmp/host${real#/tmp} ;; esac
n=1
while [ -e "started-$n" ]; do n=$((n + 1)); done
for _ in $(seq 600); do [ "$n" = 1 ] || [ -e "history-$((n - 1)).db" ] && break; sleep 0.05; done
: >"started-$n"
me=$$
(
  while :; do
    state=$(awk '{ print $3 }' "/proc/$me/stat" 2>/dev/null || true)
    [ -n "$state" ] && [ "$state" != Z ] || break
    sleep 0.02
  done
  [ -e QzvHistory.db-journal ] && : >"journal-left-$n"
  cp QzvHistory.db "history-$n.tmp" 2>/dev/null || : >"history-$n.tmp"
  mv "history-$n.tmp" "history-$n.db"
) </dev/null >/dev/null 2>&1 &
exec "$real" "$@"
WRAPPER_END
chmod +x "$WRAPPER"

# A run the machine itself stalled past the arm's watch is run again (no verdict).
# shellcheck source=testsupport/stalls/stalled-runs.sh
source "$(dirname "$0")/../../../../testsupport/stalls/stalled-runs.sh"
for k in $(seq "$STALLED_RUNS"); do
  out=$(REAL_HELMSMAN_BIN=$HELMSMAN_BIN HELMSMAN_BIN=$WRAPPER RUN_DIR=$RUN timeout 280 bash "$SCRIPT" --no-build --faults 2>&1)
  rc=$?
  printf '%s\n' "$out" | grep -v "DCM Diff"
  [ "$rc" = 77 ] && exit 77
  stalled_run "$k" "$out" || break
  [ "$k" -lt "$STALLED_RUNS" ] || stalled_skip
done

failed=0
check() {
  echo "CHECK FAILED: $1" >&2
  failed=1
}
[ "$rc" = 0 ] || check "run-arm --faults ended with status $rc"
# The spinners that kept the pinned CPUs from idling end with the script.
left=$(pgrep -f "qzv-keep-awake [0-9]+ $RUN\$" | tr '\n' ' ' || true)
[ -z "$left" ] || check "the spinners that kept CPUs from idling outlived run-arm.sh (pids $left)"
# The copy of the first helmsman's history is made once it has ended; wait for it (bounded).
for _ in $(seq 200); do [ -e "$RUN/history-1.db" ] && break; sleep 0.05; done
DB=$RUN/history-1.db
if [ ! -s "$DB" ]; then
  check "no history database after helmsman's end on SIGTERM"
else
  [ -e "$RUN/journal-left-1" ] && check "helmsman's end left the history database's journal"
  tables=$(sqlite3 "$DB" "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'BRAKE %' ORDER BY name;")
  [ "$(printf '%s\n' "$tables" | grep -c .)" = 7 ] || check "not seven brake tables: $tables"
  while IFS= read -r t; do
    [ -n "$t" ] || continue
    last=$(sqlite3 "$DB" "SELECT value FROM \"$t\" ORDER BY id DESC LIMIT 1;")
    [ "$last" = "brake engaged" ] || check "the last record of [$t] is [$last], not the brakes engaged at the end"
  done <<<"$tables"
fi
HOUT=$RUN/helmsman-term.out
grep -qF "does not show its planned end" "$HOUT" && check "helmsman did not see the arm's planned end"
grep -qF "close robot demo program!" "$HOUT" || check "helmsman did not end the normal way"
SOUT=$RUN/stagehand-term.out
grep -qF "[COMM] The controller ends its control as planned" "$SOUT" ||
  check "stagehand did not take helmsman's end as planned"
grep -qF "Missed messages" "$SOUT" && check "stagehand reported missed commands at helmsman's planned end"
grep -qF "[SYSTEM STATE] Cat.0 Stop" "$SOUT" && check "helmsman's planned end was a Cat.0 stop"
[ "$failed" = 0 ] && echo "run-arm end history: the brakes engaged at helmsman's planned end are its history's last records"
exit "$failed"
