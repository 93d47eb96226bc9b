#!/usr/bin/env bash
# scripts/run-arm.sh when stagehand stops the arm once helmsman holds it: helmsman is
# frozen for a moment, so stagehand misses its commands and stops the arm (Cat.0
# stop); helmsman then faults and refuses or ends the plan. The script must fail
# within seconds (not wait out its plan limit), name stagehand's stop and its
# cause with advice for the cycle in use, and print the paths of its output as a
# user outside its namespaces opens them (its run folder lies under /tmp here).
#
#   STAGEHAND_BIN=... HELMSMAN_BIN=... bash run_arm_stopped_early.sh <scripts/run-arm.sh> <work folder>
set -uo pipefail
SCRIPT=${1:?run-arm.sh}
WORK=${2:?work folder}
mkdir -p "$WORK"
RUN=$(mktemp -d "${TMPDIR:-/tmp}/qzv_run_arm_early.XXXXXX") || exit 1
[ -n "$RUN" ] && [ -d "$RUN" ] || exit 1
trap 'rm -rf -- "$RUN"' EXIT

# helmsman as run-arm starts it, frozen for 300 ms as soon as its output shows
# FREEZE_AT (stagehand watches its commands and stops the arm on missed ones).
WRAPPER=$WORK/helmsman-frozen.sh
cat >"$WRAPPER" <<'WRAPPER_END'
#!/usr/bin/env bash
exec 3<&0
# run-arm gives the programs a private /tmp, the machine's own under /tmp/host: a
# binary in a checkout under /tmp is found there.
real=$REAL_HELMSMAN_BIN
case "$real" in /tmp/*) [ -d /tmp/host ] && [ ! -e "$real" ] && real=/tmp/host${real#/tmp} ;; esac
# helmsman ends with this wrapper, also when run-arm kills it (SIGKILL cannot be passed on).
setpriv --pdeathsig KILL -- "$real" "$@" <&3 &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT
out=$(readlink "/proc/$$/fd/1")  # the output file run-arm gave it
for _ in $(seq 2400); do
  grep -qF -- "$FREEZE_AT" "$out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.025
done
# stagehand forgives the first cycles after helmsman's commands begin (its takeover
# grace): the freeze comes once that grace is over, so the missed commands count.
sout=$(dirname "$out")/stagehand.out
for _ in $(seq 2400); do
  grep -qF -- "[COMM] Commands began" "$sout" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.025
done
sleep 2.2  # the grace ends after 2000 cycles at the latest
kill -STOP "$pid" 2>/dev/null
sleep 0.3
kill -CONT "$pid" 2>/dev/null
rc=0
wait "$pid" || rc=$?
while kill -0 "$pid" 2>/dev/null; do wait "$pid" || rc=$?; done
exit "$rc"
WRAPPER_END
chmod +x "$WRAPPER"

failed=0
check() {
  echo "CHECK FAILED ($1): $2" >&2
  failed=1
}
# A run the machine itself stalled past the arm's watch is run again (no verdict).
# shellcheck source=testsupport/stalls/stalled-runs.sh
source "$(dirname "$0")/../../../../testsupport/stalls/stalled-runs.sh"
# Frozen once it holds the arm with released brakes and stagehand watches its commands
# (the plan may have begun by then: a stop is named the same way at any point).
FREEZE_AT="Safety board state transition [RELEASE_BRAKE] -> [NORMAL]"
for k in $(seq "$STALLED_RUNS"); do
  start=$(date +%s)
  out=$(FREEZE_AT=$FREEZE_AT REAL_HELMSMAN_BIN=$HELMSMAN_BIN HELMSMAN_BIN=$WRAPPER RUN_DIR=$RUN/run PLAN_LIMIT_S=600 \
    timeout 240 bash "$SCRIPT" --no-build 2>&1)
  rc=$?
  took=$(($(date +%s) - start))
  printf '%s\n' "$out" | grep -v "DCM Diff"
  [ "$rc" = 77 ] && exit 77
  stalled_run "$k" "$out" && continue
  c="frozen at $FREEZE_AT"
  [ "$rc" = 1 ] || check "$c" "run-arm ended with status $rc, not 1"
  [ "$took" -le 120 ] || check "$c" "run-arm took $took s to fail"
  grep -qF "run-arm failed: stagehand stopped the arm" <<<"$out" || check "$c" "stagehand's stop is not named as the cause"
  grep -qF "helmsman missed its commands" <<<"$out" || check "$c" "the cause of stagehand's stop is not given"
  grep -qF "BUS_CYCLE_US=2000 or 4000" <<<"$out" || check "$c" "no advice for the 1 ms cycle"
  grep -qE "did not take the arm over|did not power on" <<<"$out" && check "$c" "a wrong cause is given"
  grep -qF "did not end within" <<<"$out" && check "$c" "it waited out the plan limit"
  grep -qF "last lines of $RUN/run/stagehand.out" <<<"$out" || check "$c" "the output path is not the one seen from outside"
  grep -qF "/tmp/host" <<<"$out" && check "$c" "a path inside the namespaces is printed"
  exit "$failed"
done
stalled_skip
