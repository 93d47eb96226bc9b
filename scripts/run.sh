#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs helmsman on the shipped
# sample configuration with the simulated robot (usage below, or --help).
set -euo pipefail
umask 022  # what it makes (the run folder, helmsman's output) is never writable by others, whatever the caller's umask
# SIGINT stops this script as it stops its programs, also where the caller started it with
# SIGINT ignored (as a command started in the background of a script is): a shell cannot
# trap a signal that was ignored at its start, so it starts itself again with SIGINT at its
# default.
if [ -z "${QZV_SIGINT_TAKEN:-}" ] && read -r _ ignored < <(grep '^SigIgn:' /proc/$$/status 2>/dev/null) &&
  (( (16#$ignored >> 1) & 1 )); then
  QZV_SIGINT_TAKEN=1 exec env --default-signal=INT bash "$0" "$@"
fi
unset QZV_SIGINT_TAKEN

# A stop before helmsman runs (Ctrl-C, SIGTERM, a closed terminal) ends the script with
# 130, 143 or 129 and says what it left: the run folder as the last run left it, or how far
# it was emptied and filled again. START_STAGE is how far the start has come: checks (the
# run folder untouched), emptying, filling, filled. The traps of the installation and the
# build, and those of helmsman's run, take over in their turn.
START_STAGE=checks
start_left() {
  [ -n "${RUN:-}" ] || { echo "nothing was touched"; return 0; }
  case "$START_STAGE" in
    checks) echo "the run folder $RUN is as the last run left it" ;;
    emptying) echo "the run folder $RUN was being emptied: some or all of the last run's files are gone" ;;
    filling) echo "the run folder $RUN was emptied (the last run's files are gone) and was being filled with a copy of the sample" ;;
    *) echo "the run folder $RUN was emptied (the last run's files are gone) and holds a fresh copy of the sample" ;;
  esac
}
# start_stop <the stop's name> <status>
start_stop() {
  { echo; echo "run.sh: stopped by $1 before helmsman started: $(start_left)"; } 2>/dev/null || true
  exit "$2"
}
# The installation's and the build's stops (scripts/lib/run-build.sh) say it too.
run_stop_told() {
  local name=Ctrl-C
  case "$1" in 143) name=SIGTERM ;; 129) name="a closed terminal" ;; esac
  { echo "run.sh: stopped by $name before helmsman started: $(start_left)"; } 2>/dev/null || true
}
trap 'start_stop Ctrl-C 130' INT
trap 'start_stop "a closed terminal" 129' HUP
trap 'start_stop SIGTERM 143' TERM

usage() {
  cat <<'USAGE'
Usage: bash scripts/run.sh [--interactive] [--no-build]
  (no option)     the demo: starts the demo plan from the console as an operator would,
                  shows the plan's progress and the arm's position, ends after the plan
                  (or on Ctrl-C)
  --interactive   helmsman with its console ("qzv>> ") left to you (Ctrl-C, or Ctrl-D
                  at the prompt, ends it)
  --no-build      skips installing and building (CI, after its own build)
  -h, --help      this text
Each run has endpoints of its own, so that a demo in another clone or run folder runs
beside it: the IPC channels of its copy of the sample are named after its run folder, and
helmsman runs in a private network namespace (only loopback) where its TCP ports are its
own, with a private /tmp (the machine's under /tmp/host there), where they can be made
(root or unprivileged user namespaces).
Environment:
  DEMO_PLAN     the plan the demo starts (default demoSquare): one of the sample's plans
  PLAN_LIMIT_S  seconds the demo plan may take (default 600)
  RUN_DIR       the run folder (default build/run): a new or empty folder, or one an
                earlier run made; emptied and filled with a copy of the sample each run
  HELMSMAN_BIN  the helmsman program (default build/app/helmsman/helmsman)
  JOBS          parallel jobs of the build, 1 to 4 per core (default: one per core, at
                most one per 2 GB)
Status:
  0    the plan finished (also when a stop came during helmsman's end after it), or a
       stop (Ctrl-C, SIGTERM, a closed terminal) ended the demo during the plan; helmsman's
       own status instead where it did not end with 0
  1    the demo failed (the reason is printed), a run folder is refused, a port helmsman
       listens on is taken where no private network namespace can be made, or there is
       no helmsman program to run (nothing built with --no-build, or the build made none)
  2    an argument or a setting refused before anything is touched (with what it takes)
  130, 143, 129  a stop (Ctrl-C, SIGTERM, a closed terminal) before helmsman started:
       during the package installation or the build, which end with the script, or
       while it checks or fills the run folder (the last line says what it holds)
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
# shellcheck source=scripts/lib/demo-plan.sh
source scripts/lib/demo-plan.sh
# shellcheck source=scripts/lib/run-build.sh
source scripts/lib/run-build.sh
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

# Every setting is checked before anything is installed, built or touched (status 2).
# The demo plan: demoSquare (joint moves, a 10 cm square of linear moves, back home);
# any plan of the sample's plan list can be named instead. A name that is not one of the
# plans the sample's list names is refused with their names; where the list cannot be
# worked out from its files, the name helmsman does not list as a plan is refused once it
# runs, with the list.
DEMO_PLAN=${DEMO_PLAN:-demoSquare}
PLAN_LIMIT_S=${PLAN_LIMIT_S:-600}
[[ "$PLAN_LIMIT_S" =~ ^[1-9][0-9]{0,5}$ ]] ||
  { echo "run.sh: PLAN_LIMIT_S must be a whole number of seconds (1-999999)" >&2; exit 2; }
[ "$BUILD" = 0 ] || qzv_jobs run.sh
if [ "$MODE" = demo ] && SAMPLE_PLANS=$(demo_sample_plans config/sample/specs) &&
  ! grep -qxF -- "$DEMO_PLAN" <<<"$SAMPLE_PLANS"; then
  echo "run.sh: refused: DEMO_PLAN=$DEMO_PLAN is not one of the sample's plans ($(paste -sd, - <<<"$SAMPLE_PLANS" | sed 's/,/, /g'));" \
       "nothing was touched" >&2
  exit 2
fi
# The program: one that HELMSMAN_BIN names must be there (status 2); the one the build
# makes must be there once it has built (with --no-build before anything, status 1).
BIN=${HELMSMAN_BIN:-$ROOT/build/app/helmsman/helmsman}
case "$BIN" in /*) ;; *) BIN=$CALLER_DIR/$BIN ;; esac
if [ -n "${HELMSMAN_BIN:-}" ] && ! { [ -f "$BIN" ] && [ -x "$BIN" ]; }; then
  echo "run.sh: refused: HELMSMAN_BIN=$HELMSMAN_BIN is not a program (no executable file $BIN); nothing was touched" >&2
  exit 2
fi
# The run folder's path: one helmsman can use (status 2), in folders no other user can
# change (status 1; see scripts/lib/run-folder.sh), before anything is made or touched.
RUN=${RUN_DIR:-$ROOT/build/run}
case "$RUN" in /*) ;; *) RUN=$CALLER_DIR/$RUN ;; esac
# helmsman runs in namespaces of its own where they can be made (see below); there a run
# folder under /tmp lies under /tmp/host, and its path is measured so.
NETNS=$ROOT/testsupport/netns/netns-run.sh
# The machine's /tmp stays reachable under /tmp/host of the private one, and the program
# and the paths it is given that lie in /tmp are named so; it runs in the run folder.
# shellcheck disable=SC2016  # expanded by that bash
PRIVATE_TMP=(bash -c '
  cd /tmp && mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp && mkdir /tmp/host &&
    mount --no-canonicalize --bind /proc/self/cwd /tmp/host || {
    echo "run.sh: cannot give helmsman a private /tmp" >&2; exit 1; }
  host() { case "$1" in /tmp | /tmp/*) printf "%s\n" "/tmp/host${1#/tmp}" ;; *) printf "%s\n" "$1" ;; esac; }
  cd -- "$(host "$1")" || exit 1
  shift
  args=()
  for a in "$@"; do args+=("$(host "$a")"); done
  exec "${args[@]}"' qzv-private-tmp)
WRAP=()
TMP_SEEN=
if bash "$NETNS" "${PRIVATE_TMP[@]}" / true >/dev/null 2>&1; then
  WRAP=(bash "$NETNS" "${PRIVATE_TMP[@]}")
  TMP_SEEN=/tmp/host
fi
run_folder_name_check run.sh "$RUN" "$TMP_SEEN"
no_program() {
  echo "run.sh: there is no helmsman program to run: $BIN $1" >&2
  exit 1
}
if [ "$BUILD" = 0 ] && ! { [ -f "$BIN" ] && [ -x "$BIN" ]; }; then
  no_program "is not built (run this script without --no-build to build it); nothing was touched"
fi

# A demo beside another one (another clone, another RUN_DIR) has endpoints of its own.
# helmsman binds its IPC channels at /tmp/pipeline.<name> and listens on TCP ports: the
# operator service's (RobotGrpc of commCfg.prototxt, 50051 in the sample) and the clock
# synchronisation's fixed 55555. The run's copy of the configuration gets IPC names of its
# own (below), and helmsman runs in a private network namespace with only a loopback
# interface, where its ports are its own (so they are reached only from inside it), and
# with a private /tmp, where no other user has a name (a file of another user's at one of
# its IPC paths in the machine's /tmp kept it from starting). Where no namespace can be
# made (neither root nor unprivileged user namespaces), it runs on the machine's network
# and /tmp, and a port another program listens on there refuses the demo before anything
# is touched.
GRPC_PORT=$({ tr '\n' ' ' <config/sample/specs/commCfg.prototxt; } 2>/dev/null | grep -oE 'name: *"RobotGrpc"[^}]*' |
  grep -oE 'port: *"[0-9]+"' | grep -oE '[0-9]+' | head -n1 || true)
if [ ${#WRAP[@]} = 0 ] && command -v ss >/dev/null 2>&1; then
  for port in ${GRPC_PORT:+"$GRPC_PORT"} 55555; do
    [ -n "$(ss -Hltn "sport = :$port" 2>/dev/null)" ] || continue
    what="the operator service's port $port (RobotGrpc of config/sample/specs/commCfg.prototxt)"
    [ "$port" != 55555 ] || what="the clock synchronisation's port 55555"
    echo "run.sh: refused: $what is taken on this machine (another helmsman may be running), and no" \
         "private network namespace can be made here (it needs root or unprivileged user namespaces)" \
         "in which this demo would have ports of its own; nothing was touched" >&2
    exit 1
  done
fi

# helmsman runs on a copy of the sample in the run folder (it writes global variables,
# the history database, logs and plan logs there), with that folder as working directory.
# The folder is claimed before anything is built or removed: a folder this script did not
# make, or one a running demo uses, is refused untouched. From here on the folder is named
# by its path with every link resolved (the one checked).
run_folder_claim run.sh "$RUN" "$ROOT"
RUN=$QZV_RUN_FOLDER

if [ "$BUILD" = 1 ]; then
  # Only the program this script runs (and the libraries it needs); scripts/test.sh
  # builds the rest. The run folder's lock stays with this script, not with the build.
  # A stop while it installs or builds ends the installation (apt-get and what it runs,
  # through sudo) or the build with the script (status 130, 143 or 129).
  run_step "the package installation" bash scripts/deps.sh
  run_build bash scripts/build.sh --target helmsman
  { [ -f "$BIN" ] && [ -x "$BIN" ]; } || no_program "was not made by the build"
fi

START_STAGE=emptying
run_folder_empty "$RUN"
START_STAGE=filling
cp -r config/sample/. "$RUN/"
cd "$RUN"
# The run's IPC names: the sample's, each after a name of this run folder's own (a run
# folder is used by one run at a time); the TCP ports (numbers) stay.
IPC_TAG=run-$(pwd -P | md5sum | cut -c1-8)
sed -i -E 's/(port:[[:space:]]*")([^"]*[^"0-9][^"]*")/\1'"$IPC_TAG"'.\2/g' specs/commCfg.prototxt
START_STAGE=filled
if [ ${#WRAP[@]} -gt 0 ]; then
  echo "this run's endpoints: IPC channels /tmp/pipeline.$IPC_TAG.* in a private /tmp; its TCP ports in a private network namespace"
  WRAP+=("$RUN")  # the folder helmsman runs in
else
  echo "this run's endpoints: IPC channels /tmp/pipeline.$IPC_TAG.*; its TCP ports on this machine's loopback"
fi
ARGS=("$RUN/specs/" simulatedCell.xml)
# Where the operator service (RobotGrpc) listens, and how a client reaches it: in the
# private network namespace only from inside it, entered by helmsman's pid (a namespace
# made without root is entered with its user namespace).
operator_service_at() {
  [ -n "$GRPC_PORT" ] || return 0
  if [ ${#WRAP[@]} -eq 0 ]; then
    echo "the operator service listens on 127.0.0.1:$GRPC_PORT of this machine"
    return 0
  fi
  local enter="nsenter --target $1 --net"
  [ "$(id -u)" = 0 ] || enter="nsenter --target $1 --user --net --preserve-credentials"
  echo "the operator service listens on 127.0.0.1:$GRPC_PORT in helmsman's network namespace only (helmsman's" \
       "pid $1); a client reaches it from there: $enter <client> 127.0.0.1:$GRPC_PORT"
}

if [ "$MODE" = interactive ]; then
  echo "helmsman console: 'm' lists the primitives and plans and asks for an index to run;"
  echo "'n' lists the plans, 'l' the scheduler statistics, 'p' pauses, Ctrl-C ends."
  operator_service_at $$  # helmsman takes this process's place (each step of the namespace's start is an exec)
  exec ${WRAP[@]+"${WRAP[@]}"} "$BIN" "${ARGS[@]}"
fi

# The demo: helmsman reads its console from a pipe this script writes.
LOG=$RUN/helmsman.out
FIFO=$RUN/console
mkfifo "$FIFO"
PID=
STOPPED=0
HRC=
# Ends helmsman (SIGTERM, SIGKILL after 30 s); its status.
stop() {
  run_folder_unwatch
  local rc=0
  run_folder_end "$PID" 30
  wait "$PID" 2>/dev/null || rc=$?
  exec 3>&-
  STOPPED=1
  HRC=${HRC:-$rc}
  return $rc
}
# The script's status: a demo that failed keeps its failure's (FAIL_RC), whatever stop
# follows; a stop (STOP_RC) gives 0, or helmsman's status when it did not end with 0;
# else the status the script ends with. It is set again in the EXIT trap, which runs
# however the script ends (a stop that meets one of bash's command substitutions may
# make bash end the script its own way, with status 2, after the stop's trap began).
FAIL_RC=
STOP_RC=
on_exit() {
  local rc=$?
  [ -n "$STOP_RC" ] || [ "$rc" = 0 ] || FAIL_RC=${FAIL_RC:-$rc}
  [ "$STOPPED" = 1 ] || stop || true
  [ -z "$STOP_RC" ] || [ "${HRC:-0}" = 0 ] || STOP_RC=$HRC
  exit "${FAIL_RC:-${STOP_RC:-$rc}}"
}
# Ctrl-C, SIGTERM or a closed terminal: helmsman ends as on Ctrl-C, the plan log is
# described, and the script ends with status 0 (see on_exit). A terminal that is gone
# refuses the messages (EIO), which stops nothing.
on_signal() {
  local ended=$STOPPED rc=0
  trap '' INT TERM HUP  # one stop: a second one changes nothing
  STOP_RC=0
  say ""
  say "stopping helmsman ($1)"
  stop || rc=$?
  [ "$ended" = 1 ] || say "helmsman ended (status $rc)"
  [ "${HRC:-0}" = 0 ] || STOP_RC=$HRC
  # A stop after the plan's end (while helmsman ends, or once it has ended) does not undo
  # the finished plan.
  if [ "$PLAN_DONE" = 1 ] && [ "$ended" = 1 ]; then
    plan_log_summary finished
  elif [ "$PLAN_DONE" = 1 ]; then
    plan_log_summary "finished; then helmsman was stopped by $1 during its end"
  else
    plan_log_summary "${FAIL_OUTCOME:-stopped by $1}"
  fi
  exit "${FAIL_RC:-$STOP_RC}"
}
PLAN_STARTED=0
# 1 once the script has seen the plan's end (its log merged into the CSV).
PLAN_DONE=0
FAIL_OUTCOME=
# What the plan log holds and how the plan ended, once the plan had started (once). It
# counts as told only once it is printed: a stop while it is made (it reads the whole
# plan log) runs the stop's trap, whose own line it then is.
plan_log_summary() {
  [ "$PLAN_STARTED" = 1 ] || return 0
  local line
  line=$(demo_plan_log_summary "$RUN" "$DEMO_PLAN" "$1") || true
  say "$line"
  PLAN_STARTED=2
}
# Progress lines; a terminal that went away meanwhile does not end the script here.
say() { printf '%s\n' "$*" 2>/dev/null || true; }
# However the script ends (a failed command included), helmsman ends before it; a stop
# while helmsman is being started is carried out once its id is noted (run_folder_stop).
run_folder_starting
trap on_exit EXIT
trap 'run_folder_stop on_signal Ctrl-C' INT
trap 'run_folder_stop on_signal SIGTERM' TERM
trap 'run_folder_stop on_signal "a closed terminal"' HUP
${WRAP[@]+"${WRAP[@]}"} "$BIN" "${ARGS[@]}" <"$FIFO" >"$LOG" 2>&1 &
PID=$!
run_folder_started "$PID"
operator_service_at "$PID"
exec 3>"$FIFO"
run_folder_watch "$PID"

# The pauses between two looks are the shell's own (a read that times out on a pipe no one
# writes), not a child: a stop of the script's whole process group ends such a child too,
# and bash tells its death ("Terminated") before the stop's own lines.
exec {PAUSE_FD}<> <(:)
pause() { read -r -t "$1" -u "$PAUSE_FD" _ || true; }
# Waits until the log shows the text (or helmsman is gone); false on timeout.
wait_for() {
  local text=$1 limit=${2:-60} i=0
  while ! grep -qsF -- "$text" "$LOG"; do  # (the log may not be made yet)
    kill -0 "$PID" 2>/dev/null || return 1
    i=$((i + 1))
    [ "$i" -gt $((limit * 10)) ] && return 1
    pause 0.1
  done
}
# The demo failed: the reason, helmsman's last lines, helmsman ended, then what the plan
# log holds once the plan had started; status 1.
fail() {
  FAIL_RC=1
  FAIL_OUTCOME=${2:-failed}
  [ "$PLAN_DONE" = 0 ] || FAIL_OUTCOME="finished; then the demo failed: $1"
  echo "demo failed: $1" >&2
  tail -n 30 "$LOG" >&2 || true
  stop || true
  plan_log_summary "$FAIL_OUTCOME"
  exit 1
}

echo "starting helmsman on the sample configuration (log: $LOG)"
wait_for "please input command" 60 || fail "helmsman did not start"
echo "qzv>> m"
echo m >&3
wait_for "primitives:" 10 || fail "helmsman did not list its plans"
if ! INDEX=$(demo_plan_index "$LOG" "$DEMO_PLAN"); then
  FAIL_RC=2
  echo "run.sh: refused: DEMO_PLAN=$DEMO_PLAN is not one of the sample's plans ($(demo_plan_names "$LOG"))" >&2
  stop || true
  exit 2
fi
echo "qzv>> $INDEX      ($DEMO_PLAN)"
echo "$INDEX" >&3
PLAN_STARTED=1

# Progress: the plan's node transitions from the log, the arm's joint positions from
# the plan log that the plan writes while it runs. Its part files go away when the plan
# ends (merged into the CSV): one that is gone between two looks is the plan's end, not
# an error. A plan that has not ended within PLAN_LIMIT_S seconds fails the demo.
seen=0
last_pos=""
started=$SECONDS
while kill -0 "$PID" 2>/dev/null; do
  [ $((SECONDS - started)) -le "$PLAN_LIMIT_S" ] ||
    fail "the plan $DEMO_PLAN did not end within $PLAN_LIMIT_S s (PLAN_LIMIT_S)" "stopped by PLAN_LIMIT_S"
  lines=$(grep -E "\[PT_TRANSITION\]|\[PT ADD\]" "$LOG" | tail -n +$((seen + 1)) || true)
  if [ -n "$lines" ]; then
    while IFS= read -r l; do say "  plan: $l"; done < <(demo_log_text <<<"$lines")
    seen=$((seen + $(printf '%s\n' "$lines" | wc -l)))
  fi
  part=$(ls -t "$RUN"/"$DEMO_PLAN"_*_0[12] 2>/dev/null | head -n1 || true)
  if [ -n "$part" ]; then
    pos=$({ tail -n 1 "$part" 2>/dev/null || true; } | awk -F, 'NF > 30 { printf "%s: joints (deg)", $3; for (i = 22; i <= 28; i++) printf " %7.2f", $i * 57.29577951308232; }')
    if [ -n "$pos" ] && [ "$pos" != "$last_pos" ]; then say "  arm: $pos"; last_pos=$pos; fi
  fi
  if ls "$RUN"/"$DEMO_PLAN"_*.csv >/dev/null 2>&1; then PLAN_DONE=1; break; fi
  pause 0.5
done
if ! kill -0 "$PID" 2>/dev/null; then
  # It may have ended between two looks, after its plan's log was merged (the plan's end).
  ! ls "$RUN"/"$DEMO_PLAN"_*.csv >/dev/null 2>&1 || PLAN_DONE=1
  [ "$PLAN_DONE" = 1 ] && fail "helmsman ended by itself after the plan"
  fail "helmsman ended during the plan"
fi
echo "plan $DEMO_PLAN finished; plan log: $(ls "$RUN"/"$DEMO_PLAN"_*.csv)"
rc=0
stop || rc=$?
grep -qF "close robot demo program!" "$LOG" || fail "helmsman did not end cleanly"
echo "helmsman ended (status $rc)"
plan_log_summary finished
exit $rc
