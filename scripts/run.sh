#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs helmsman on the shipped
# sample configuration with the simulated robot (usage below, or --help).
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/run.sh [--interactive] [--no-build]
  (no option)     the demo: starts the demo plan from the console as an operator would,
                  shows the plan's progress and the arm's position, ends after the plan
                  (or on Ctrl-C) with status 0
  --interactive   helmsman with its console ("qzv>> ") left to you
  --no-build      skips installing and building (CI, after its own build)
  -h, --help      this text
Environment:
  DEMO_PLAN     the plan the demo starts (default demoSquare)
  RUN_DIR       the run folder (default build/run): a new or empty folder, or one an
                earlier run made; emptied and filled with a copy of the sample each run
  HELMSMAN_BIN  the helmsman program (default build/app/helmsman/helmsman)
  JOBS          parallel jobs of the build (default: one per core, at most one per 2 GB)
USAGE
}

MODE=demo
BUILD=1
for arg in "$@"; do
  case "$arg" in
    --interactive) MODE=interactive ;;
    --no-build) BUILD=0 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done

CALLER_DIR=$PWD
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/lib/run-folder.sh
source scripts/lib/run-folder.sh

# The demo plan: demoSquare (joint moves, a 10 cm square of linear moves, back home);
# any plan of the sample's plan list can be named instead.
DEMO_PLAN=${DEMO_PLAN:-demoSquare}

# helmsman runs on a copy of the sample in the run folder (it writes global variables,
# the history database, logs and plan logs there), with that folder as working directory.
# The folder is claimed before anything is built or removed: a folder this script did not
# make, or one a running demo uses, is refused untouched.
RUN=${RUN_DIR:-$ROOT/build/run}
case "$RUN" in /*) ;; *) RUN=$CALLER_DIR/$RUN ;; esac
run_folder_claim run.sh "$RUN" "$ROOT"

if [ "$BUILD" = 1 ]; then
  # Only the program this script runs (and the libraries it needs); scripts/test.sh
  # builds the rest. The run folder's lock stays with this script, not with the build.
  bash scripts/deps.sh 9>&-
  bash scripts/build.sh --target helmsman 9>&-
fi
BIN=${HELMSMAN_BIN:-$ROOT/build/app/helmsman/helmsman}
if [ ! -x "$BIN" ]; then
  echo "Build finished. The helmsman program is not part of the tree yet; the libraries and their tests are built in ./build."
  exit 0
fi

run_folder_empty "$RUN"
cp -r config/sample/. "$RUN/"
cd "$RUN"
ARGS=("$RUN/specs/" simulatedCell.xml)

if [ "$MODE" = interactive ]; then
  echo "helmsman console: 'm' lists the primitives and plans and asks for an index to run;"
  echo "'n' lists the plans, 'l' the scheduler statistics, 'p' pauses, Ctrl-C ends."
  exec "$BIN" "${ARGS[@]}"
fi

# The demo: helmsman reads its console from a pipe this script writes.
LOG=$RUN/helmsman.out
FIFO=$RUN/console
mkfifo "$FIFO"
"$BIN" "${ARGS[@]}" <"$FIFO" >"$LOG" 2>&1 &
PID=$!
exec 3>"$FIFO"
run_folder_watch "$PID"
stop() {
  run_folder_unwatch
  kill -TERM "$PID" 2>/dev/null || true
  local rc=0
  wait "$PID" || rc=$?
  exec 3>&-
  return $rc
}
trap 'echo; echo "stopping helmsman"; stop; exit $?' INT TERM HUP

# Waits until the log shows the text (or helmsman is gone); false on timeout.
wait_for() {
  local text=$1 limit=${2:-60} i=0
  while ! grep -qF -- "$text" "$LOG"; do
    kill -0 "$PID" 2>/dev/null || return 1
    i=$((i + 1))
    [ "$i" -gt $((limit * 10)) ] && return 1
    sleep 0.1
  done
}
fail() {
  echo "demo failed: $1" >&2
  tail -n 30 "$LOG" >&2 || true
  stop || true
  exit 1
}

echo "starting helmsman on the sample configuration (log: $LOG)"
wait_for "please input command" 60 || fail "helmsman did not start"
echo "qzv>> m"
echo m >&3
wait_for "] $DEMO_PLAN" 10 || fail "the plan $DEMO_PLAN is not loaded"
INDEX=$(grep -oE "\[[0-9]+\] $DEMO_PLAN\$" "$LOG" | head -n1 | tr -dc '0-9')
echo "qzv>> $INDEX      ($DEMO_PLAN)"
echo "$INDEX" >&3

# Progress: the plan's node transitions from the log, the arm's joint positions from
# the plan log that the plan writes while it runs.
seen=0
last_pos=""
while kill -0 "$PID" 2>/dev/null; do
  lines=$(grep -E "\[PT_TRANSITION\]|\[PT ADD\]" "$LOG" | tail -n +$((seen + 1)) || true)
  if [ -n "$lines" ]; then
    while IFS= read -r l; do echo "  plan: ${l#*] }"; done <<<"$lines"
    seen=$((seen + $(printf '%s\n' "$lines" | wc -l)))
  fi
  part=$(ls -t "$RUN"/"$DEMO_PLAN"_*_0[12] 2>/dev/null | head -n1 || true)
  if [ -n "$part" ]; then
    pos=$(tail -n 1 "$part" | awk -F, 'NF > 30 { printf "%s: joints (deg)", $3; for (i = 22; i <= 28; i++) printf " %7.2f", $i * 57.29577951308232; }')
    if [ -n "$pos" ] && [ "$pos" != "$last_pos" ]; then echo "  arm: $pos"; last_pos=$pos; fi
  fi
  if ls "$RUN"/"$DEMO_PLAN"_*.csv >/dev/null 2>&1; then break; fi
  sleep 0.5
done
kill -0 "$PID" 2>/dev/null || fail "helmsman ended during the plan"
echo "plan $DEMO_PLAN finished; plan log: $(ls "$RUN"/"$DEMO_PLAN"_*.csv)"
stop
rc=$?
grep -qF "close robot demo program!" "$LOG" || fail "helmsman did not end cleanly"
echo "helmsman ended (status $rc)"
exit $rc
