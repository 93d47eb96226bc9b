#!/usr/bin/env bash
# Checks the scripts a user runs on a small copy of the checkout in a temporary folder,
# with stand-ins for the programs and tools they start (helmsman, stagehand, cmake, ctest,
# the ThreadSanitizer test binaries, the package check), each of which notes its start:
#   - run.sh empties only a run folder of its own: a folder with a user's file, or the
#     checkout itself, is refused untouched; a folder an earlier run made is used again;
#   - run.sh and run-arm.sh refuse, before anything is made or written, a run folder that
#     another user (uid 65534) owns, may write or reaches through a link of theirs (one
#     planted as the folder is made too), one under a folder of theirs or one its group may
#     write, one reached through 41 links, a mark that is a link (the root-only file it
#     names untouched) or a FIFO, a RUN_DIR with a control character or longer than
#     helmsman can use (its links resolved); they take a folder of the caller's own under
#     the sticky /tmp, through 40 links, and one named with .. after a link where the
#     system finds it; the built helmsman works in the longest run folder taken; the demo
#     names the command that reaches its operator service in its network namespace;
#   - a second run.sh beside a running demo is refused, and the first one finishes its
#     plan with status 0 and its plan log;
#   - run.sh killed while its demo runs (a closed terminal, SIGKILL) does not leave its
#     helmsman running behind it;
#   - two run.sh demos at once in two clones run to their ends, each helmsman holding its
#     endpoints; without a private network namespace, a port another program holds
#     refuses a demo before anything is touched; a helmsman that ends by itself after the
#     plan is told as such; DEMO_PLAN is matched whole, as text; a plan file without a plan_name
#     ends the sample's plan list;
#   - run.sh and run-arm.sh: a part file of the plan log that goes away between two looks
#     of the progress is the plan's end (a stand-in helmsman makes and removes one every
#     2 ms); a DEMO_PLAN that is not one of the plans is refused with their names; a plan
#     that does not end within PLAN_LIMIT_S fails the demo with a message; each stop
#     (Ctrl-C typed on a terminal, SIGTERM, the terminal gone: SIGHUP, then every write
#     refused; even just as the script starts a program, which it ends too) gives its
#     status: 0 during the plan, the failure's 1 while a failed demo
#     is being stopped, 130, 143 or 129 during the build, which ends with it; the last
#     lines say what the plan log holds and how the plan ended; settings out of range
#     are refused before the run folder is touched; run-arm.sh names a program's refusal
#     of its arguments and a lost arm driver plainly, and a second run-arm.sh pins none
#     of the CPUs the first pins; a script whose output's reader is gone still ends; no
#     process id is signalled after the script's end (each program's id is given to a
#     recorder as soon as it is free), nor by the watcher of a killed script to an id
#     that another process has by then; the watcher, ended however its pauses fall (or
#     its waits return), leaves none of them running; a program that already takes a
#     signal itself (its own command line) is signalled without a pause;
#   - run-arm.sh refuses two modes at once, a MEASURE_S out of range and an ARM_CPUS that
#     names no three or four different CPUs it may run on (status 2, nothing started,
#     no lock file); it takes the first allowed CPU too; its CPU locks stay its own while
#     another user plants links to a root-only file, lie in /run/qzv-run-arm for root, and
#     a folder others or its group may change is refused; every other input (DEMO_PLAN,
#     JOBS, the programs) is refused before the run folder is touched; its demo ends by
#     helmsman's planned end, and so does a stop, shown and judged likewise (one before
#     the arm's commands began judges none and says so; one while the plan log is summed
#     up after the plan's end, in run.sh too, still gets its line); --faults
#     shows the killed helmsman; a stop of the arm is named by what stagehand's log shows
#     first, and fails --measure;
#   - run-arm.sh and run.sh stopped through their whole process group (as timeout or a
#     service manager stops them, without a terminal, SIGINT ignored at their start), by
#     SIGTERM, SIGINT or SIGHUP, once or twice, before the arm's commands began and during
#     the move (run.sh: the plan), or killed during such a stop: both programs end the
#     normal way, the end is told once and judged, status 0 (run.sh stopped in a pause
#     says no line but its own); stopped at each moment of
#     their start before the programs run, they say what the run folder holds (130, 143,
#     129), and run.sh stopped as helmsman's console opens tells how helmsman ended; they
#     start themselves again with SIGINT at its default only where it was ignored at their start;
#   - arm-busy-bench.sh, stopped or killed (a stop even just as it starts one), ends its
#     demo run and its loops, with its own status, and kills a run that ignores SIGTERM
#     once its time is up; it replaces in its output folder only what it made; it refuses,
#     before anything is made or started, an output folder that another user (uid 65534)
#     owns, may write or reaches through a link of theirs, and one whose mark or logs (its
#     measurement's too) are links (the root-only files they name untouched) or a FIFO;
#   - run.sh's helmsman has a private /tmp: another user's file at its IPC path in the
#     machine's /tmp does not keep the demo from starting; a RUN_DIR too long in bytes is
#     refused under a UTF-8 locale, where it has fewer characters than bytes;
#   - run.sh, run-arm.sh and arm-busy-bench.sh started with umask 000 make nothing others may write;
#   - JOBS bounds every stage of test.sh and sanitize.sh: the compile jobs, ctest's
#     parallel tests and the ThreadSanitizer binaries running at once;
#   - test.sh, sanitize.sh and delayed-jobs.sh, stopped (Ctrl-C, SIGTERM, a closed
#     terminal), end the stage they run with them (130, 143, 129), nothing of it left;
#     they refuse a stage's time to end (QZV_STAGE_END_S) out of 1 to 600 s before anything starts;
#   - every script refuses an argument it does not take (status 2, naming it, with its
#     usage) and answers --help (status 0) before it starts anything;
#   - this self-test, stopped, leaves no folder behind; its cleanup signals only its runs
#     still running, and no id that has become another process's.
# The cases of run-arm.sh's runs, of run.sh's endpoints and of reused process ids need private namespaces
# (root, or unprivileged user namespaces): where none can be made they are skipped.
set -uo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/user-scripts-selftest.sh
  Checks the user scripts on a small copy of the checkout in a temporary folder, with
  stand-ins for the programs and tools they start (ctest: user_scripts_selftest).
  -h, --help  this text
Environment:
  TMPDIR             where its temporary folder is made (default /tmp); removed at its
                     end, however it ends
  QZV_SELFTEST_ONLY  a regular expression: only the cases whose names match it run
USAGE
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "user-scripts-selftest.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done

start_dir=$PWD  # ctest runs it from the build folder
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/user-scripts.XXXXXX")
bg=()  # runs started in the background, ended by pid on exit
# The runs of bg still running: the id of one that has ended (most of them, waited for
# long ago) may be another process's by now, such as a program of a test running beside
# this one, which must not be signalled.
bg_running() {
  local p running
  running=" $(jobs -pr | tr '\n' ' ') "
  for p in "${bg[@]}"; do [[ "$running" == *" $p "* ]] && echo "$p"; done
}
# Signals the ids given (after the signal) that are still processes of this self-test's
# own: their command line names its folder, or is a stand-in build's compile job.
kill_ours() {
  local sig=$1 p cmd
  shift
  for p in "$@"; do
    cmd=$({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null) || continue  # none: it has ended
    if [[ "$cmd" == *"$tmp/"* || "$cmd" == *"/tmp/host${tmp#/tmp}/"* || "$cmd" == "sleep 600 " ]]; then kill "-$sig" "$p" 2>/dev/null; fi
  done
}
cleanup() {
  local p i running
  trap '' INT TERM HUP
  running=$(bg_running)
  for p in $running; do kill -TERM "$p" 2>/dev/null; done
  # The runs end their programs on SIGTERM; the folder goes once they have (bounded).
  for p in $running; do
    for i in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$tmp"
  [ -z "${arm_shared:-}" ] || rm -rf "$arm_shared"  # a lock folder of a case outside $tmp
}
trap cleanup EXIT
# Stopped (Ctrl-C, SIGTERM, a closed terminal), it ends through its cleanup.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
fails=0
fail() { echo "FAIL $1: $2"; fails=1; }
ok() { echo "ok   $1"; }
skip() { echo "skip $1: $2"; }
# Whether the case named runs (QZV_SELFTEST_ONLY).
want() { [[ "$1" =~ ${QZV_SELFTEST_ONLY:-.} ]]; }
harness=$src/scripts/user-scripts-selftest-harness.py

# The stand-ins, each noting its start in QZV_SELFTEST_LOG.
mkdir -p "$tmp/bin" "$tmp/running"
export QZV_SELFTEST_LOG=$tmp/started.log QZV_SELFTEST_RUNNING=$tmp/running
: >"$QZV_SELFTEST_LOG"
for tool in cmake ctest dpkg-query apt-get; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$QZV_SELFTEST_LOG"\n' "$tool" >"$tmp/bin/$tool"
done
# With QZV_SELFTEST_BUILD_PIDS, a build (cmake --build) runs on, with a compile job under
# it, until it is ended: both ids noted there, and the signal that ended the build in
# QZV_SELFTEST_BUILD_PIDS.signal (QZV_SELFTEST_BUILD_STUBBORN=1: its compile job ignores
# SIGTERM, as a hung one can).
cat >>"$tmp/bin/cmake" <<'EOF'
if [ "${1:-}" = --build ] && [ -n "${QZV_SELFTEST_BUILD_PIDS:-}" ]; then
  for sig in INT TERM HUP; do trap "echo $sig >>'$QZV_SELFTEST_BUILD_PIDS.signal'; exit 1" "$sig"; done
  if [ "${QZV_SELFTEST_BUILD_STUBBORN:-}" = 1 ]; then
    bash -c "trap '' TERM; exec sleep 600" &
  else
    sleep 600 &
  fi
  echo "$$ $!" >>"$QZV_SELFTEST_BUILD_PIDS"
  echo "building"
  wait
fi
EOF
# helmsman: the console dialogue of the demo; its plan ends (the plan log written) once
# the file QZV_SELFTEST_RELEASE names exists, at once where none is named. With
# QZV_SELFTEST_PARTS=<s> its plan first makes and removes a part file of its plan log
# every 2 ms for s seconds. On the arm cell (zarnikArmCell.xml) it holds the arm from its
# start and reports a lost arm driver once stagehand is gone. Each start is noted with
# its pid in QZV_SELFTEST_PIDS; QZV_SELFTEST_BADCONFIG=1: it refuses its configuration at
# once; QZV_SELFTEST_LOST=1: on the arm cell it reports its arm
# driver lost once the plan starts, although stagehand runs on. It ends on SIGTERM, SIGINT and SIGHUP (QZV_SELFTEST_HUP=
# ignore: not on SIGHUP; QZV_SELFTEST_TERM=ignore: not on SIGTERM, as a hung helmsman) as
# helmsman does, its plan's log written when the plan runs, QZV_SELFTEST_SLOW_END=<s>
# seconds after the signal.
cat >"$tmp/bin/helmsman" <<'EOF'
#!/usr/bin/env bash
# It takes SIGINT as helmsman does, also where a shell starts it in the background (with
# SIGINT ignored, which a shell cannot trap).
[ -n "${QZV_SELFTEST_INT_TAKEN:-}" ] ||
  exec env QZV_SELFTEST_INT_TAKEN=1 python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp("bash", ["bash"] + sys.argv[1:])' "$0" "$@"
unset QZV_SELFTEST_INT_TAKEN
started_log=$QZV_SELFTEST_LOG  # inside a private /tmp the machine's own is /tmp/host
case "$started_log" in /tmp/*) [ ! -d /tmp/host ] || started_log=/tmp/host${started_log#/tmp} ;; esac
echo "helmsman $*" >>"$started_log"
note_pid() {  # inside run-arm.sh's private /tmp the machine's own is /tmp/host
  local f=$QZV_SELFTEST_PIDS
  case "$f" in /tmp/*) [ ! -d /tmp/host ] || f=/tmp/host${f#/tmp} ;; esac
  echo "helmsman $$" >>"$f"
}
[ -z "${QZV_SELFTEST_PIDS:-}" ] || note_pid
planned=0 held=0
plan_log() {  # the plan log as helmsman writes it: a header, then a row every 10 ms of the arm's clock
  { echo "ProgramTime,NodeTime,NodeName"; awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "%.3f,%.3f,node\n", i / 100, 100 + i / 100 }'; } >demoSquare_1.csv
}
end() {
  trap '' TERM INT HUP
  [ -z "${QZV_SELFTEST_SLOW_END:-}" ] || sleep "$QZV_SELFTEST_SLOW_END"
  # QZV_SELFTEST_SLOW_END_LOST=<s>: s seconds more once it lost its arm driver.
  [ "${lost:-0}" = 0 ] || [ -z "${QZV_SELFTEST_SLOW_END_LOST:-}" ] || sleep "$QZV_SELFTEST_SLOW_END_LOST"
  [ $planned = 0 ] || plan_log 50
  [ $late_csv = 0 ] || plan_log 300
  # QZV_SELFTEST_FAULT=1: a torque fault as it ends, with the arm held after its plan.
  if [ "${QZV_SELFTEST_FAULT:-}" = 1 ]; then
    log error "A2, torque cmd exceeded allowable limit for a certain period"
    log info "[State Machine] Transit system state from [STOPPED_AUTO] to [FAULT]"
  fi
  # On the arm cell its end commands the arm's planned end once it held the arm
  # (QZV_SELFTEST_END=lost: not, as a helmsman whose end fails to), and says so; QZV_SELFTEST_END_WARN=1: with its
  # warning that the arm was not at rest in its stop time.
  if [ $arm = 1 ] && [ "$held" = 1 ] && [ "${QZV_SELFTEST_END:-}" != lost ]; then
    if [ "${QZV_SELFTEST_END_WARN:-}" = 1 ]; then
      log warning "the arm is not at rest 0.500 s into the end: the arm's planned end is commanded 500 cycles into the end, largest joint speed 0.2193 rad/s"
    else
      log info "the arm's planned end is commanded 12 cycles into the end, largest joint speed 0.0100 rad/s"
    fi
    : >planned-end
  fi
  echo "close robot demo program!"
  exit 0
}
trap end TERM INT HUP
[ "${QZV_SELFTEST_HUP:-}" != ignore ] || trap '' HUP
[ "${QZV_SELFTEST_TERM:-}" != ignore ] || trap '' TERM
# QZV_SELFTEST_BIND=1: it holds its endpoints as helmsman does, for its life: its log
# channel's IPC path (Loghelmsman of <configuration>/commCfg.prototxt, a stale socket of
# its own replaced; anything else there refused), the operator service's port (RobotGrpc)
# and the clock synchronisation's 55555 on 127.0.0.1; one that is taken ends it at once
# with status 1, naming it.
if [ "${QZV_SELFTEST_BIND:-}" = 1 ]; then
  cfg=$(tr '\n' ' ' <"$1/commCfg.prototxt")
  ipc=$(grep -oE 'name: *"Loghelmsman"[^}]*' <<<"$cfg" | sed -E 's/.*port: *"([^"]*)".*/\1/')
  grpc=$(grep -oE 'name: *"RobotGrpc"[^}]*' <<<"$cfg" | sed -E 's/.*port: *"([^"]*)".*/\1/')
  coproc BINDER { python3 -c '
import errno, os, socket, stat, sys
held = []
try:
    path = "/tmp/pipeline." + sys.argv[1]
    if os.path.lexists(path):
        st = os.lstat(path)
        if not stat.S_ISSOCK(st.st_mode) or st.st_uid != os.getuid():
            raise OSError(errno.EEXIST, f"File exists (not a socket of ours: uid {st.st_uid})", path)
        probe = socket.socket(socket.AF_UNIX)
        try:
            probe.connect(path)
            raise OSError(errno.EADDRINUSE, "Address already in use", path)
        except ConnectionRefusedError:
            os.unlink(path)
    u = socket.socket(socket.AF_UNIX)
    u.bind(path)
    u.listen(1)
    held.append(u)
    for port in (int(sys.argv[2]), 55555):
        t = socket.socket()
        t.bind(("127.0.0.1", port))
        t.listen(1)
        held.append(t)
except OSError as e:
    print("cannot bind:", e, flush=True)
    sys.exit(1)
print("bound", flush=True)
sys.stdin.read()
os.unlink(path)
' "$ipc" "$grpc"; }
  bound=
  read -r bound <&"${BINDER[0]}" || true
  if [ "$bound" != bound ]; then
    echo "$bound: another instance of helmsman may be running"
    exit 1
  fi
fi
if [ "${QZV_SELFTEST_BADCONFIG:-}" = 1 ]; then  # its configuration refused: the reason, then it ends
  echo "[2026-01-01 00:00:00.000000][error] Could not open config file $1/robot.xml"
  exit 1
fi
arm=0 late_csv=0
if [ "${2:-}" = zarnikArmCell.xml ]; then arm=1; rm -f planned-end; echo $$ >helmsman.pid; fi
lost=0
watch_arm() {
  if [ $arm = 1 ] && [ $lost = 0 ] && [ -e stagehand.pid ] && ! kill -0 "$(cat stagehand.pid)" 2>/dev/null; then
    lose_arm 250.0
  fi
}
log() { printf '[2026-01-01 00:00:00.000000][%s] %s\n' "$1" "$2"; }  # as helmsman's logger writes
lose_arm() {
  log error "Description      : [UI]lost the arm driver: no arm state for $1 ms (limit 20.0 ms)"
  log info "[State Machine] Transit system state from [STOPPED_AUTO] to [FAULT]"
  lost=1
}
console() {  # one line of the console
  local rc part=
  while :; do
    rc=0
    read -r -t 0.1 REPLY || rc=$?
    REPLY=$part$REPLY
    [ $rc = 0 ] && return 0
    # A look that timed out in the middle of a line (a busy machine runs this between the
    # line's first byte and its end) keeps what it read: the next look reads the rest.
    part=$REPLY
    [ $rc -gt 128 ] || sleep 0.1  # the console is closed
    watch_arm
  done
}
# QZV_SELFTEST_SLOW_START=<s>: its console opens only s seconds after its start (told
# in its log once it is sure to end as helmsman does on a signal).
[ -z "${QZV_SELFTEST_SLOW_START:-}" ] || { echo "the console opens in $QZV_SELFTEST_SLOW_START s"; sleep "$QZV_SELFTEST_SLOW_START"; }
echo "please input command"
if [ $arm = 1 ]; then
  echo "real-time scheduling is refused"
  # QZV_SELFTEST_HOLD_AFTER=<s>: it takes the arm over only s seconds after its start.
  [ -z "${QZV_SELFTEST_HOLD_AFTER:-}" ] || sleep "$QZV_SELFTEST_HOLD_AFTER"
  log info "[PT_TRANSITION] - from NULL to Hold"
  held=1
  log info "[State Machine] Transit system state from [INIT] to [STOPPED_AUTO]"
fi
console
printf 'plans:\n  [0] demoSquare\nprimitives:\n  [1] Hold\n  [2] MoveJ\n'
console
log info "[PT_TRANSITION] - from Hold to demoSquare"
planned=1
[ "${QZV_SELFTEST_LOST:-}" != 1 ] || lose_arm 20.1
if [ -n "${QZV_SELFTEST_PARTS:-}" ]; then
  python3 - "$QZV_SELFTEST_PARTS" <<'PY'
import os, sys, time
part = "demoSquare_2026-01-01_00-00-00_1_01"
row = ",".join(["0.5"] * 40) + "\n"
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    with open(part, "w") as f:
        f.write(row)
    time.sleep(0.001)
    os.unlink(part)
    time.sleep(0.001)
PY
fi
# QZV_SELFTEST_SAG=<deg>_<s>[_<mm>]: its plan log's part holds s seconds of the arm's time of
# the joint move ready at rest with joint A4 that far off its target (or, with mm, of the
# linear move squareA at rest with its tool that far off), no motion commanded (the columns
# helmsman writes); it then runs its plan on 3 s more before the release below.
if [ -n "${QZV_SELFTEST_SAG:-}" ]; then
  IFS=_ read -r sag_deg sag_s sag_mm <<<"$QZV_SELFTEST_SAG"
  : >demoSquare_2026-01-01_00-00-00_10_02
  awk -v off="$sag_deg" -v d="$sag_s" -v mm="$sag_mm" 'BEGIN {
    r = 3.141592653589793 / 180
    split("0 30 0 90 0 60 0", q, " ")
    move = mm == "" ? "ready,rootNode::ready,MoveJ,MoveJ" : "squareA,rootNode::squareA,MoveL,MoveL"
    for (k = 0; k < d * 100; k++) {
      line = sprintf("%.3f,%.3f,%s,NA", 20 + k / 100, 10 + k / 100, move)
      for (j = 1; j <= 14; j++) line = line sprintf(",%f", q[(j - 1) % 7 + 1] * r)
      for (j = 1; j <= 7; j++) line = line sprintf(",%f", q[j] * r + (j == 4 ? off * r : 0))
      # the tool pose error along x: column 123
      for (j = 1; j <= 110; j++) line = line sprintf(",%f", j == 95 ? mm / 1000 : 0)
      print line
    }
  }' >demoSquare_2026-01-01_00-00-00_10_01
  for _ in $(seq 30); do sleep 0.1; done
fi
release=${QZV_SELFTEST_RELEASE:-}
case "$release" in /tmp/*) [ ! -d /tmp/host ] || release=/tmp/host${release#/tmp} ;; esac
for _ in $(seq 600); do
  [ -z "$release" ] || [ -e "$release" ] && break
  sleep 0.1
done
# QZV_SELFTEST_LATE_CSV=1: the plan's log is merged only at the program's end, as a
# plan log writer that is late.
if [ "${QZV_SELFTEST_LATE_CSV:-}" = 1 ]; then late_csv=1; else plan_log 300; fi
planned=0
log info "plan [demoSquare] finished"
log info "[PT_TRANSITION] - from demoSquare to Hold"
# QZV_SELFTEST_CHATTER=<n>: n lines more of its log at once (more than a pipe holds).
[ -z "${QZV_SELFTEST_CHATTER:-}" ] ||
  awk -v n="$QZV_SELFTEST_CHATTER" 'BEGIN { for (i = 1; i <= n; i++) printf "[2026-01-01 00:00:00.000000][info] [History] line %d of a long log, as helmsman writes on\n", i }'
# QZV_SELFTEST_AFTER_PLAN=exit: it ends by itself once its plan has ended (status 0).
[ "${QZV_SELFTEST_AFTER_PLAN:-}" != exit ] || exit 0
while :; do console; done
EOF
# stagehand: brings the arm up and runs it; once a helmsman started after it is gone, it
# takes helmsman's planned end (noted by helmsman's own end) and stops the arm (Cat.1), or
# else reports the missed commands and stops the arm (Cat.0) (QZV_SELFTEST_REFUSE=1:
# refuses its arguments at once, with its usage after the reason). QZV_SELFTEST_PLAN_STOP
# ="overrun,missed" (any of them; late-cycle: an overrun of one cycle; one-more: an overrun
# one cycle after QZV_SELFTEST_START_OVERRUN's): once the plan
# runs, it logs a bus job's overrun and missed commands, in the order given, and stops
# the arm (Cat.0). Ends on SIGTERM and SIGINT (and SIGHUP, as for helmsman) with
# "stagehand stop.".
cat >"$tmp/bin/stagehand" <<'EOF'
#!/usr/bin/env bash
echo "stagehand $*" >>"$QZV_SELFTEST_LOG"
# The payload its bus gives its arm (the payload line of the -eni file), as it reads it.
[ "${1:-}" != -eni ] || sed -n "s/^payload /the bus's arm carries payload /p" "$2" 2>/dev/null
note_pid() {  # inside run-arm.sh's private /tmp the machine's own is /tmp/host
  local f=$QZV_SELFTEST_PIDS
  case "$f" in /tmp/*) [ ! -d /tmp/host ] || f=/tmp/host${f#/tmp} ;; esac
  echo "stagehand $$" >>"$f"
}
# QZV_SELFTEST_STAGEHAND_SLOW_END=<s>: it ends s seconds after the signal.
trap 'sleep "${QZV_SELFTEST_STAGEHAND_SLOW_END:-0}"; echo "stagehand stop."; exit 0' TERM INT HUP
[ "${QZV_SELFTEST_HUP:-}" != ignore ] || trap '' HUP
# Noted once it takes its signals (a SIGTERM sent once the note is seen ends it as above).
[ -z "${QZV_SELFTEST_PIDS:-}" ] || note_pid
if [ "${QZV_SELFTEST_REFUSE:-}" = 1 ]; then  # its arguments refused: the reason, then its usage
  echo "Syntax error: -b needs a bus cycle time of at least 10 usec"
  for i in $(seq 50); do echo "   usage line $i"; done
  exit 1
fi
# Put in place whole (renamed): helmsman takes a stagehand.pid that names no process for
# a stagehand that is gone, and one it read just as it was being written was empty.
echo $$ >stagehand.pid.new
mv -f stagehand.pid.new stagehand.pid
echo "[SYSTEM INIT] Waiting for power-on confirmation"
echo "[SYSTEM STATE] Normal Operation"
# QZV_SELFTEST_START_OVERRUN=1: a bus job's overrun at start-up, before helmsman's commands began.
[ "${QZV_SELFTEST_START_OVERRUN:-}" != 1 ] ||
  echo "[2026-01-01 00:00:00.000000] [warning] [BUS CYCLE] overrun: 29 overruns, 69 cycles skipped in 5000 cycles"
# QZV_SELFTEST_COMMANDS=never: helmsman's commands never begin (as before the take-over's
# first cycles): no "Commands began", and helmsman's end is met by nothing.
[ "${QZV_SELFTEST_COMMANDS:-}" = never ] || echo "[1] [COMM] Commands began; missed commands count from here"
started_at() { local l; { read -r l <"/proc/$1/stat"; } 2>/dev/null || return 1; l=${l##*) }; set -- $l; echo "${20}"; }
mine=$(started_at $$)
old=$(cat helmsman.pid 2>/dev/null || true)
stopped=0 helmsman= plan_stop=0
log() { printf '[2026-01-01 00:00:00.000000][%s] %s\n' "$1" "$2"; }  # as stagehand's logger writes
while :; do
  # A helmsman started since this stagehand: an id other than the one there at its start,
  # or that one running since its start (an earlier helmsman's id is left).
  h=$(cat helmsman.pid 2>/dev/null || true)
  if [ -z "$helmsman" ] && [ -n "$h" ]; then
    if [ "$h" != "$old" ]; then helmsman=$h
    elif t=$(started_at "$h") && [ "$t" -ge "$mine" ]; then helmsman=$h; fi
  fi
  # QZV_SELFTEST_BRAKES=early: the planned end and its brakes stand in the log as soon as
  # helmsman runs, as when a Ctrl-C reaches helmsman before the script's trap begins.
  if [ $stopped = 0 ] && [ -n "$helmsman" ] && [ "${QZV_SELFTEST_BRAKES:-}" = early ]; then
    log info "[9000] [COMM] The controller ends its control as planned: the arm stops (Cat.1) and its brakes engage"
    log info "[9001] [COMM] brakes engaged 1 cycles into the planned end, largest joint speed 0.0000 rad/s"
    stopped=1
  fi
  if [ $stopped = 0 ] && [ -n "$helmsman" ] && ! kill -0 "$helmsman" 2>/dev/null; then
    if [ "${QZV_SELFTEST_COMMANDS:-}" = never ]; then :
    elif [ -e planned-end ]; then
      log info "[9000] [COMM] The controller ends its control as planned: the arm stops (Cat.1) and its brakes engage"
      echo "[SYSTEM STATE] Cat.1 Stop"
      # QZV_SELFTEST_BRAKES=never: no brakes engage (the stop's bound never reached);
      # QZV_SELFTEST_BRAKES_AFTER=<s>: they engage s seconds into the planned end.
      [ -z "${QZV_SELFTEST_BRAKES_AFTER:-}" ] || sleep "$QZV_SELFTEST_BRAKES_AFTER"
      [ "${QZV_SELFTEST_BRAKES:-}" = never ] ||
        log info "[9001] [COMM] brakes engaged ${QZV_SELFTEST_BRAKES_CYCLES:-1} cycles into the planned end, largest joint speed ${QZV_SELFTEST_BRAKES_SPEED:-0.0000} rad/s"
      if [ "${QZV_SELFTEST_END:-}" = late-missed ]; then  # missed commands after all, during the stop
        log error "[9100] [COMM] Missed messages. 5/5 sequentially, 5/20 in window."
        echo "[SYSTEM STATE] Cat.0 Stop"
      fi
    else
      log error "[9000] [COMM] Missed messages. 5/5 sequentially, 5/20 in window."
      echo "[SYSTEM STATE] Cat.0 Stop"
    fi
    stopped=1
  fi
  if [ -n "${QZV_SELFTEST_PLAN_STOP:-}" ] && [ $plan_stop = 0 ] && grep -qF "from Hold to demoSquare" helmsman.out 2>/dev/null; then
    for w in ${QZV_SELFTEST_PLAN_STOP//,/ }; do
      case $w in
        overrun) log warning "[BUS CYCLE] overrun: 29 overruns, 69 cycles skipped in 5000 cycles" ;;
        late-cycle) log warning "[BUS CYCLE] overrun: 1 overruns, 1 cycles skipped in 5000 cycles" ;;
        # one cycle more than QZV_SELFTEST_START_OVERRUN's (the counts are since the start)
        one-more) log warning "[BUS CYCLE] overrun: 30 overruns, 70 cycles skipped in 10000 cycles" ;;
        missed) log error "[5012] [COMM] Missed messages. 5/5 sequentially, 5/20 in window." ;;
        # The simulated e-stop pressed: the board's Cat.1, its brakes as QZV_SELFTEST_ESTOP
        # says ("<cycles into the stop>:<largest speed>:<drift, or never>"; 705 cycles: at
        # the stop's bound; none: no brakes), then the torque off (QZV_SELFTEST_ESTOP_TORQUE=on: not).
        estop)
          echo "[E-STOP] The simulated safety board's e-stop button is pressed (SIGUSR1)"
          # QZV_SELFTEST_ESTOP=cat0: the board stops the arm with Cat.0 instead (a fault of its own meanwhile).
          if [ "${QZV_SELFTEST_ESTOP:-}" = cat0 ]; then echo "[SYSTEM STATE] Cat.0 Stop"; estop=1; continue; fi
          echo "[SYSTEM STATE] Cat.1 Stop"
          # QZV_SELFTEST_ESTOP_LATE=<s>: its brakes and the torque off come s seconds into the stop.
          sleep "${QZV_SELFTEST_ESTOP_LATE:-0}"
          IFS=: read -r e_cycles e_speed e_drift <<<"${QZV_SELFTEST_ESTOP:-none}"
          e_drift=$([ "$e_drift" = never ] && echo "the arm never read below the rest speed" || echo "drift $e_drift rad since it first read below the rest speed")
          if [ "$e_cycles" = 705 ]; then
            log warning "[5100] [COMM] Cat.1 stop: its brakes engage at the stop's bound, 705 cycles into it, largest joint speed $e_speed rad/s, $e_drift"
          elif [ "$e_cycles" != none ]; then
            log info "[5100] [COMM] Cat.1 stop: the arm is at rest $e_cycles cycles into the stop, its brakes engage, largest joint speed $e_speed rad/s, $e_drift"
          fi
          # QZV_SELFTEST_ESTOP_MISSED=1: a command missed under the stop's brakes.
          [ "${QZV_SELFTEST_ESTOP_MISSED:-}" != 1 ] ||
            log error "[5150] [COMM] Missed messages. 1/5 sequentially, 1/20 in window. A command missed under the Cat.1 stop's engaged brakes: every joint holds until the stop ends"
          [ "${QZV_SELFTEST_ESTOP_TORQUE:-}" = on ] || log info "[5200] [COMM] Torque off: the brakes are in, 100 cycles after their command"
          estop=1 ;;
      esac
    done
    [ "${estop:-0}" = 1 ] || echo "[SYSTEM STATE] Cat.0 Stop"
    plan_stop=1 stopped=1
  fi
  sleep 0.1
done
EOF
# A ThreadSanitizer test binary: notes how many run at once (itself included).
cat >"$tmp/bin/tsan_test" <<'EOF'
#!/usr/bin/env bash
touch "$QZV_SELFTEST_RUNNING/$$"
echo "tsan $(basename "$0") $(ls "$QZV_SELFTEST_RUNNING" | wc -l)" >>"$QZV_SELFTEST_LOG"
sleep 0.5
rm -f "$QZV_SELFTEST_RUNNING/$$"
EOF
# awk, QZV_SELFTEST_SLOW_SUMMARY seconds late where it sums up a plan log (its program
# names the arm time), on the PATH of the cases that stop a script while it does
# (SLOW_PATH: inside run-arm.sh's private /tmp the machine's own is /tmp/host).
mkdir -p "$tmp/slow-bin"
SLOW_PATH=$tmp/slow-bin
case "$tmp" in /tmp/*) SLOW_PATH+=:/tmp/host${tmp#/tmp}/slow-bin ;; esac
# shellcheck disable=SC2016  # the stand-in's own expansions
printf '#!/usr/bin/env bash\n[ -z "${QZV_SELFTEST_SLOW_SUMMARY:-}" ] || [[ "$*" != *"arm time"* ]] || sleep "$QZV_SELFTEST_SLOW_SUMMARY"\nexec %q "$@"\n' \
  "$(command -v awk)" >"$tmp/slow-bin/awk"
chmod +x "$tmp/bin"/* "$tmp/slow-bin/awk"
export PATH=$tmp/bin:$PATH HELMSMAN_BIN=$tmp/bin/helmsman STAGEHAND_BIN=$tmp/bin/stagehand ARM_CPUS=none
# run-arm.sh's CPU locks of the cases that pin CPUs lie here, not in the machine's folder.
mkdir -p "$tmp/arm-locks"
export QZV_RUN_ARM_LOCKS=$tmp/arm-locks
THREADED=$(awk '/THREADED=\(/ { on = 1 } on { print } on && /\)/ { exit }' "$src/scripts/sanitize.sh" |
  sed 's/.*THREADED=(//; s/).*//' | tr -s ' ' '\n' | grep -v '^$')
n_threaded=$(wc -w <<<"$THREADED")
[ "$n_threaded" -ge 2 ] || fail "setup" "no ThreadSanitizer libraries found in sanitize.sh"

# A fresh copy of the checkout in $co: the scripts, a sample, the package check's
# stand-in, the ThreadSanitizer binaries' stand-ins, the files sanitize.sh reads.
co=$tmp/checkout
fresh_checkout() {
  rm -rf "$co"
  mkdir -p "$co/scripts" "$co/config/sample/specs" "$co/build" "$co/testsupport/netns"
  cp "$src"/scripts/*.sh "$co/scripts/"
  [ ! -d "$src/scripts/lib" ] || cp -r "$src/scripts/lib" "$co/scripts/"
  cp "$src/testsupport/netns/netns-run.sh" "$co/testsupport/netns/"
  echo '<robot/>' >"$co/config/sample/specs/simulatedCell.xml"
  printf '%s\n' 'pc {' '  name: "RobotPC"' '  ip: "127.0.0.1"' \
    '  node { name: "Loghelmsman" type: "IPC" port: "sample.Loghelmsman" }' \
    '  node { name: "RobotGrpc" type: "TCP" port: "50051" }' '}' >"$co/config/sample/specs/commCfg.prototxt"
  echo '<robot><comm_type>Middleware</comm_type></robot>' >"$co/config/sample/specs/zarnikArmCell.xml"
  # The bus's arm as the cell gives it: no gravity.
  mkdir -p "$co/stagehand/ecat/fixtures"
  echo weightless >"$co/stagehand/ecat/fixtures/arm_bus.txt"
  mkdir -p "$co/config/sample/specs/plans"
  echo 'name: "demoSquare" plan_log { enable_log: true time_interval: 10 max_duration: 120 }' >"$co/config/sample/specs/plans/demoSquare.plan"
  printf '#!/usr/bin/env bash\necho "deps" >>"$QZV_SELFTEST_LOG"\n' >"$co/scripts/deps.sh"
  local d l
  for d in lib/QzvFake app/helmsman/fake stagehand/fake; do  # where sanitize.sh finds the fuzz harnesses
    mkdir -p "$co/$d"
    echo "qzv_fuzzer(fuzz_$(basename "$d")_file" >"$co/$d/CMakeLists.txt"
  done
  for l in $THREADED; do
    for d in "lib/$l" app/helmsman/operator; do
      mkdir -p "$co/build-tsan/$d"
      cp "$tmp/bin/tsan_test" "$co/build-tsan/$d/${l}_test"
    done
  done
}

# Runs a command (bounded: LIMIT seconds, default 120); its status in rc, its output in
# $tmp/out and $tmp/err. In the background, so that a stop of this self-test is taken at
# once (and ends the run).
run_cmd() {
  : >"$QZV_SELFTEST_LOG"
  rc=0
  # Its input is none: a case run from a table's loop would otherwise read that table's
  # rows left (a command started in the background keeps the loop's input), and they
  # would not run.
  timeout "${LIMIT:-120}" "$@" </dev/null >"$tmp/out" 2>"$tmp/err" &
  bg+=("$!")
  wait "$!" || rc=$?
}
# Runs a script of the copy the same way.
run() { run_cmd bash "$@"; }

# The cases of run folders, of JOBS and of refused arguments (QZV_SELFTEST_ONLY names
# them "run folders, JOBS and arguments").
if want "run folders, JOBS and arguments"; then
# --- run folders that run.sh did not make are refused untouched
user=$tmp/user-folder
for case in "run.sh $user" "run.sh $co" "run-arm.sh $user"; do
  read -r script dir <<<"$case"
  fresh_checkout
  mkdir -p "$user"
  echo "mine" >"$user/keep.txt"
  c="$script on RUN_DIR=$dir holding files it did not make"
  before=$(cd "$dir" && find . | sort | md5sum)
  RUN_DIR=$dir STAGEHAND_BIN=$tmp/bin/helmsman run "$co/scripts/$script" --no-build
  if [ "$rc" != 1 ]; then fail "$c" "status $rc, not 1"
  elif ! grep -qF "$dir is not empty and was not made by this script" "$tmp/err"; then fail "$c" "no refusal naming it: $(cat "$tmp/err")"
  elif [ "$(cd "$dir" && find . | sort | md5sum)" != "$before" ]; then fail "$c" "the folder was changed"
  elif grep -q helmsman "$QZV_SELFTEST_LOG"; then fail "$c" "helmsman was started"
  elif [ "$(cat "$user/keep.txt" 2>/dev/null)" != mine ]; then fail "$c" "keep.txt is gone"
  else ok "$c"; fi
done

# --- a new folder is made and marked; a second run uses it again, an earlier run's files replaced
fresh_checkout
c="run.sh on a new RUN_DIR, twice"
RUN_DIR=$tmp/new/run run "$co/scripts/run.sh" --no-build
rc1=$rc
echo "old" >"$tmp/new/run/leftover.txt"
RUN_DIR=$tmp/new/run run "$co/scripts/run.sh" --no-build
if [ "$rc1" != 0 ] || [ "$rc" != 0 ]; then fail "$c" "status $rc1 and $rc, not 0: $(cat "$tmp/err")"
elif ! ls "$tmp/new/run"/demoSquare_*.csv >/dev/null 2>&1; then fail "$c" "no plan log"
elif [ -e "$tmp/new/run/leftover.txt" ]; then fail "$c" "the earlier run's file was not replaced"
else ok "$c"; fi

# --- the default folder as an earlier version left it (no mark): taken over only when it
# holds the copy of the sample those versions made
fresh_checkout
c="run.sh on an unmarked build/run holding the sample's copy"
mkdir -p "$co/build/run/specs"
cp "$co/config/sample/specs/simulatedCell.xml" "$co/build/run/specs/"
echo "old run" >"$co/build/run/helmsman.out"
run "$co/scripts/run.sh" --no-build
if [ "$rc" != 0 ]; then fail "$c" "status $rc: $(cat "$tmp/err")"
elif ! grep -qF "[PT_TRANSITION]" "$co/build/run/helmsman.out"; then fail "$c" "the demo did not run there"
else ok "$c"; fi
c="run.sh on an unmarked build/run without the sample's copy"
mkdir -p "$co/build-other/run"
echo "mine" >"$co/build-other/run/keep.txt"
RUN_DIR=$co/build-other/run run "$co/scripts/run.sh" --no-build
if [ "$rc" != 1 ] || [ "$(cat "$co/build-other/run/keep.txt")" != mine ]; then fail "$c" "status $rc, or keep.txt changed"
else ok "$c"; fi

# --- run folders another user could change, and paths helmsman cannot use: refused before
# anything is made or written (their /tmp as it was, a root-only file a link of theirs
# names untouched); the caller's own folder under the sticky /tmp is taken. Each case in
# a private mount namespace with a /tmp of its own (tmpfs, mode 1777), where the other
# user (uid 65534, through setpriv) makes their folders and links; this self-test's folder
# is reached as /run/selftest there.
run_folder_trust_rows() {
  local c script setup status why
  while IFS='|' read -r script setup status why; do
    c="$script on a run folder: $setup"
    want "$c" || continue
    if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! unshare --mount true 2>/dev/null; then
      skip "$c" "needs root, setpriv and a private mount namespace"; continue
    fi
    fresh_checkout
    rm -rf "$tmp/rf"
    mkdir -m 700 "$tmp/rf" "$tmp/rf/kept"
    echo "root only" >"$tmp/rf/secret"
    chmod 600 "$tmp/rf/secret"
    echo "kept" >"$tmp/rf/kept/file"
    LIMIT=90 run_cmd unshare --mount bash -c '
      script=$1 setup=$2
      { mount --make-rprivate / && mount -t tmpfs -o mode=755 tmpfs /run && mkdir /run/selftest &&
        mount --bind "$3" /run/selftest && mount -t tmpfs -o mode=1777 tmpfs /tmp; } 2>/dev/null ||
        { echo "SKIP: no private /run and /tmp"; exit 77; }
      s=/run/selftest
      export PATH=$s/bin:$PATH HELMSMAN_BIN=$s/bin/helmsman STAGEHAND_BIN=$s/bin/stagehand QZV_SELFTEST_LOG=$s/started.log
      nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
      # A path of the length given, under /tmp (folders of at most 200 bytes each).
      long() { local p=/tmp; while [ $(($1 - ${#p})) -gt 201 ]; do p=$p/$(printf "%0200d" 0); done
        printf "%s/%s\n" "$p" "$(printf "%0$(($1 - ${#p} - 1))d" 0)"; }
      # /tmp/l1 to /tmp/mine through the number of links given.
      chain() { local i; mkdir -m 755 /tmp/mine; for ((i = 1; i < $1; i++)); do ln -s l$((i + 1)) /tmp/l$i; done; ln -s mine /tmp/l$1; }
      max=$(sed -n "s/^QZV_RUN_FOLDER_MAX=\$((512 - \([0-9]*\)))$/\1/p" "$s/checkout/scripts/lib/run-folder.sh")
      max=$((512 - ${max:-22}))
      dir=/tmp/demo
      case "$setup" in
        "their own, mode 777, with a mark") nobody sh -c "mkdir -m 777 /tmp/demo && : >/tmp/demo/.qzv-run" ;;
        "their own, mode 777, its mark a link of theirs to a root-only file")
          nobody sh -c "mkdir -m 777 /tmp/demo && ln -s $s/rf/secret /tmp/demo/.qzv-run" ;;
        "their own, mode 777, empty") nobody mkdir -m 777 /tmp/demo ;;
        "their own, mode 755, with a mark") nobody sh -c "mkdir -m 755 /tmp/demo && : >/tmp/demo/.qzv-run" ;;
        "the caller'"'"'s own, mode 1777") mkdir -m 1777 /tmp/demo ;;
        "reached through a link loop") ln -s loop /tmp/loop; dir=/tmp/loop/run ;;
        "reached through 40 links") chain 40; dir=/tmp/l1/run ;;
        "reached through 41 links") chain 41; dir=/tmp/l1/run ;;
        "reached through a link, then ..") mkdir -p -m 755 /tmp/a/b; ln -s a/b /tmp/l; dir=/tmp/l/../run ;;
        "under a folder of theirs (mode 755)") nobody mkdir -m 755 /tmp/theirs; dir=/tmp/theirs/run ;;
        "a link of theirs planted where it makes the folder, as it does")
          mkdir -m 755 /tmp/mine /run/race-bin
          printf "#!/bin/sh\ncase \"\$*\" in */tmp/new*) [ -L /tmp/new ] || setpriv --reuid=65534 --regid=65534 --clear-groups ln -s /tmp/mine /tmp/new ;; esac\nexec %s \"\$@\"\n" \
            "$(command -v mkdir)" >/run/race-bin/mkdir
          chmod +x /run/race-bin/mkdir; PATH=/run/race-bin:$PATH; dir=/tmp/new/run ;;
        "reached through a link of theirs") mkdir -m 755 /tmp/mine; nobody ln -s /tmp/mine /tmp/link; dir=/tmp/link/run ;;
        "the caller'"'"'s own, mode 777") mkdir -m 777 /tmp/demo ;;
        "under a folder its group may write (mode 775, group 65534)")
          mkdir -m 775 /tmp/shared; chgrp 65534 /tmp/shared; dir=/tmp/shared/run ;;
        "the caller'"'"'s own, its mark a link to a root-only file") mkdir /tmp/demo; ln -s "$s/rf/secret" /tmp/demo/.qzv-run ;;
        "the caller'"'"'s own, its mark a FIFO") mkdir /tmp/demo; mkfifo /tmp/demo/.qzv-run ;;
        "a path with a newline") dir=/tmp/demo$'"'"'\n'"'"'run ;;
        "a path with a tab") dir=/tmp/demo$'"'"'\t'"'"'run ;;
        "a short path, through a link, one byte too long for helmsman once resolved, under /tmp/host")
          dir=$(long $((max - 4))); mkdir -p "${dir%/*}"; ln -s "${dir%/*}" /tmp/short; dir=/tmp/short/${dir##*/} ;;
        "a path one byte too long for helmsman, under /tmp/host") dir=$(long $((max - 4))) ;;
        "the caller'"'"'s own, new, under the sticky /tmp") mkdir -m 755 /tmp/mine; dir=/tmp/mine/run ;;
        "the caller'"'"'s own, an earlier run'"'"'s, holding a link to a folder")
          mkdir /tmp/demo; : >/tmp/demo/.qzv-run; ln -s "$s/rf/kept" /tmp/demo/old ;;
      esac
      # (but /tmp/new, the link a case plants while the script runs; a folder by its entries)
      tree() { find /tmp ! -path /tmp/new \( -type d -printf "%p %y %u %m\n" -o -printf "%p %y %u %m %s %l\n" \) | sort | md5sum; }
      before=$(tree)
      rc=0
      RUN_DIR=$dir timeout 60 bash "$s/checkout/scripts/$script" --no-build >"$s/rf/run.out" 2>"$s/rf/run.err" || rc=$?
      echo "status $rc"
      [ "$(tree)" = "$before" ] && echo "tmp as it was"
      ls "$dir"/demoSquare_*.csv >/dev/null 2>&1 && echo "plan log"
      [ ! -e /tmp/demo/old ] && [ ! -L /tmp/demo/old ] && echo "no old"
      exit 0' - "$script" "$setup" "$tmp"
    local st bad=""
    st=$(grep -E '^status [0-9]+$' "$tmp/out" | tail -n 1)
    [ "$(cat "$tmp/rf/secret")" = "root only" ] || bad="$bad, the root-only file was written: $(head -c 80 "$tmp/rf/secret")"
    [ "$(cat "$tmp/rf/kept/file" 2>/dev/null)" = kept ] || bad="$bad, the file a link in the run folder led to is gone"
    if [ "$status" = 0 ]; then
      grep -qx "plan log" "$tmp/out" || bad="$bad, no plan log"
      [ "$setup" = "${setup%holding a link*}" ] || grep -qx "no old" "$tmp/out" || bad="$bad, the earlier run's link is still there"
    else
      grep -qx "tmp as it was" "$tmp/out" || bad="$bad, /tmp was changed"
      grep -qF -- "$why" "$tmp/rf/run.err" || bad="$bad, not named ($why): $(head -c 300 "$tmp/rf/run.err")"
      [ ! -s "$QZV_SELFTEST_LOG" ] || bad="$bad, something started: $(head -n 1 "$QZV_SELFTEST_LOG")"
    fi
    if grep -q "SKIP" "$tmp/out" "$tmp/rf/run.err" 2>/dev/null; then skip "$c" "no private namespace here"
    elif [ "$st" != "status $status" ]; then fail "$c" "${st:-no status}, not $status: $(tail -n 2 "$tmp/rf/run.err" 2>/dev/null)"
    elif [ -n "$bad" ]; then fail "$c" "${bad#, }"
    else ok "$c"; fi
  done <<'CASES'
run.sh|their own, mode 777, with a mark|1|: /tmp/demo belongs to another user (uid 65534)
run.sh|their own, mode 777, its mark a link of theirs to a root-only file|1|: /tmp/demo belongs to another user (uid 65534)
run-arm.sh|their own, mode 777, its mark a link of theirs to a root-only file|1|: /tmp/demo belongs to another user (uid 65534)
run.sh|their own, mode 777, empty|1|: /tmp/demo belongs to another user (uid 65534)
run.sh|their own, mode 755, with a mark|1|: /tmp/demo belongs to another user (uid 65534)
run.sh|the caller's own, mode 1777|1|: /tmp/demo may be changed by other users (mode 1777)
run.sh|reached through a link loop|1|is reached through too many links
run.sh|reached through 40 links|0|
run.sh|reached through 41 links|1|is reached through too many links
run.sh|reached through a link, then ..|0|
run.sh|under a folder of theirs (mode 755)|1|: /tmp/theirs belongs to another user (uid 65534)
run.sh|a link of theirs planted where it makes the folder, as it does|1|is reached through the link /tmp/new, which belongs to another user (uid 65534)
run.sh|reached through a link of theirs|1|is reached through the link /tmp/link, which belongs to another user (uid 65534)
run.sh|the caller's own, mode 777|1|: /tmp/demo may be changed by other users (mode 777)
run.sh|under a folder its group may write (mode 775, group 65534)|1|: /tmp/shared may be changed by other users (mode 775)
run.sh|the caller's own, its mark a link to a root-only file|1|the mark /tmp/demo/.qzv-run of the run folder is not a plain file
run-arm.sh|the caller's own, its mark a link to a root-only file|1|the mark /tmp/demo/.qzv-run of the run folder is not a plain file
run.sh|the caller's own, its mark a FIFO|1|the mark /tmp/demo/.qzv-run of the run folder is not a plain file
run.sh|a path with a newline|2|holds a control character
run-arm.sh|a path with a newline|2|holds a control character
run.sh|a path with a tab|2|holds a control character
run.sh|a short path, through a link, one byte too long for helmsman once resolved, under /tmp/host|2|is too long for helmsman: 491 bytes
run.sh|a path one byte too long for helmsman, under /tmp/host|2|is too long for helmsman: 491 bytes
run-arm.sh|a path one byte too long for helmsman, under /tmp/host|2|is too long for helmsman: 491 bytes
run.sh|the caller's own, new, under the sticky /tmp|0|
run-arm.sh|the caller's own, new, under the sticky /tmp|0|
run.sh|the caller's own, an earlier run's, holding a link to a folder|0|
CASES
}
run_folder_trust_rows

# --- the longest run folder run.sh takes is one helmsman works in: the built helmsman (the
# build folder's, where this self-test runs from it or from the checkout's build/; else
# skipped) on the sample in a run folder of that length opens its history database and
# ends cleanly once its console ends
run_folder_longest_row() {
  local c="run.sh --interactive with the built helmsman on the longest RUN_DIR" bin p max
  want "$c" || return 0
  for bin in "$start_dir/app/helmsman/helmsman" "$src/build/app/helmsman/helmsman" ""; do
    if [ -n "$bin" ] && [ -f "$bin" ] && [ -x "$bin" ]; then break; fi
  done
  if [ -z "$bin" ]; then skip "$c" "no helmsman built"; return 0; fi
  fresh_checkout
  rm -rf "$co/config/sample" "$tmp/longest"
  cp -r "$src/config/sample" "$co/config/"
  max=$(sed -n 's/^QZV_RUN_FOLDER_MAX=$((512 - \([0-9]*\)))$/\1/p' "$co/scripts/lib/run-folder.sh")
  max=$((512 - ${max:-22}))
  p=$(cd "$tmp" && pwd -P)/longest
  # helmsman in its private /tmp (where one can be made) sees a folder under /tmp under /tmp/host
  case "$p" in /tmp/*) ! bash "$co/testsupport/netns/netns-run.sh" true 2>/dev/null || max=$((max - 5)) ;; esac
  while [ $((max - ${#p})) -gt 201 ]; do p=$p/$(printf '%0200d' 0); done
  p=$p/$(printf "%0$((max - ${#p} - 1))d" 0)
  LIMIT=120 run_cmd env HELMSMAN_BIN="$bin" RUN_DIR="$p" bash "$co/scripts/run.sh" --no-build --interactive </dev/null
  if grep -q "SKIP" "$tmp/err"; then skip "$c" "no private namespace here"
  elif [ "$rc" != 0 ] || ! grep -qF "close robot demo program!" "$tmp/out" || [ ! -s "$p/QzvHistory.db" ]; then
    fail "$c" "status $rc at ${#p} bytes: $(grep -ih -m2 "database\|refused" "$tmp/out" "$tmp/err" | paste -sd '|' -)"
  else ok "$c"; fi
  rm -rf "$tmp/longest"
}
run_folder_longest_row

# --- the demo names where its operator service listens, and the command it names reaches
# it: a client entering helmsman's network namespace that way connects to the port
c="run.sh names how to reach its operator service in its network namespace"
if want "$c"; then
  fresh_checkout
  rm -f "$tmp/reach-release"
  : >"$tmp/reach.out"  # emptied before the start, which is looked at (see group_stop_run)
  QZV_SELFTEST_BIND=1 QZV_SELFTEST_RELEASE=$tmp/reach-release RUN_DIR=$tmp/reach timeout 120 \
    bash "$co/scripts/run.sh" --no-build >"$tmp/reach.out" 2>&1 &
  reach=$!
  bg+=("$reach")
  for _ in $(seq 600); do
    grep -qF "plan: " "$tmp/reach.out" && break
    kill -0 "$reach" 2>/dev/null || break
    sleep 0.1
  done
  enter=$(sed -n 's/.*; a client reaches it from there: \(nsenter .*\) <client> 127\.0\.0\.1:50051$/\1/p' "$tmp/reach.out")
  reached=no
  # shellcheck disable=SC2086  # the command as printed
  [ -z "$enter" ] || ! $enter python3 -c 'import socket; socket.create_connection(("127.0.0.1", 50051), 5).close()' 2>/dev/null || reached=yes
  touch "$tmp/reach-release"
  rc=0
  wait "$reach" || rc=$?
  if grep -q "SKIP\|of this machine" "$tmp/reach.out"; then skip "$c" "no private network namespace here"
  elif [ -z "$enter" ]; then fail "$c" "no command named: $(grep -m1 "operator service" "$tmp/reach.out")"
  elif [ "$reached" != yes ]; then fail "$c" "$enter does not reach 127.0.0.1:50051"
  elif [ "$rc" != 0 ]; then fail "$c" "status $rc: $(tail -n 2 "$tmp/reach.out")"
  else ok "$c"; fi
fi

# --- a second run.sh beside a running demo
fresh_checkout
c="a second run.sh while the demo runs"
release=$tmp/release
: >"$tmp/first.out"  # emptied before the start, which is looked at (see group_stop_run)
QZV_SELFTEST_RELEASE=$release timeout 120 bash "$co/scripts/run.sh" --no-build >"$tmp/first.out" 2>&1 &
first=$!
bg+=("$first")
# The first run shows its plan's progress once helmsman runs the plan.
for _ in $(seq 600); do
  grep -qF "plan: " "$tmp/first.out" && break
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qF "plan: " "$tmp/first.out"; then
  fail "$c" "the first demo did not reach its plan within 60 s: $(cat "$tmp/first.out")"
else
  before=$(cd "$co/build/run" && find . | sort | md5sum)
  run "$co/scripts/run.sh" --no-build
  second=""
  if [ "$rc" != 1 ]; then second="the second ended with status $rc, not 1"
  elif ! grep -qF "$co/build/run is in use by a run that has not ended" "$tmp/err"; then second="no refusal naming the folder: $(cat "$tmp/err")"
  elif grep -q helmsman "$QZV_SELFTEST_LOG"; then second="the second started helmsman: $(cat "$QZV_SELFTEST_LOG")"
  elif [ "$(cd "$co/build/run" && find . | sort | md5sum)" != "$before" ]; then second="the first run's folder was changed"
  fi
  touch "$release"
  rc1=0
  wait "$first" || rc1=$?
  if [ -n "$second" ]; then fail "$c" "$second"
  elif [ "$rc1" != 0 ]; then fail "$c" "the first ended with status $rc1 (124: still running after 120 s): $(cat "$tmp/first.out")"
  elif ! ls "$co/build/run"/demoSquare_*.csv >/dev/null 2>&1; then fail "$c" "the first run's plan log is missing"
  else ok "$c"; fi
fi

# --- run.sh killed during the demo: its helmsman does not stay behind it
fresh_checkout
c="run.sh killed while the demo runs"
: >"$tmp/killed.out"  # emptied before the start, which is looked at (see group_stop_run)
QZV_SELFTEST_RELEASE=$tmp/never bash "$co/scripts/run.sh" --no-build >"$tmp/killed.out" 2>&1 &
killed=$!
bg+=("$killed")
for _ in $(seq 600); do
  grep -qF "plan: " "$tmp/killed.out" && break
  kill -0 "$killed" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qF "plan: " "$tmp/killed.out"; then
  fail "$c" "the demo did not reach its plan within 60 s: $(cat "$tmp/killed.out")"
else
  kill -KILL "$killed"
  wait "$killed" 2>/dev/null || true
  # The watcher looks five times a second; a loaded machine is given a minute.
  for _ in $(seq 600); do
    grep -qF "close robot demo program!" "$co/build/run/helmsman.out" && break
    sleep 0.1
  done
  if grep -qF "close robot demo program!" "$co/build/run/helmsman.out"; then ok "$c"
  else fail "$c" "helmsman was not ended within 60 s of the script"; fi
fi

# --- JOBS bounds every stage: the builds, ctest, the ThreadSanitizer binaries at once
for case in "4 tsan" "3 all" "2 ci"; do
  read -r jobs runs <<<"$case"
  fresh_checkout
  c="JOBS=$jobs test.sh with QZV_SANITIZE_RUNS=$runs"
  JOBS=$jobs QZV_SANITIZE_RUNS=$runs run "$co/scripts/test.sh"
  if [ "$rc" != 0 ]; then fail "$c" "status $rc: $(tail -n 5 "$tmp/out" "$tmp/err")"; continue; fi
  # Each ctest and each cmake --build call with its -j, and the most binaries at once.
  bad=$(awk -v max="$jobs" '
    ($1 == "ctest" || ($1 == "cmake" && $2 == "--build")) {
      j = ""
      for (i = 2; i <= NF; ++i) if ($i == "-j") j = $(i + 1); else if ($i ~ /^-j[0-9]+$/) j = substr($i, 3)
      if (j == "" || j + 0 > max) print "  " $0
    }
    $1 == "tsan" && $3 + 0 > max { print "  " $0 }' "$QZV_SELFTEST_LOG")
  ctests=$(grep -c '^ctest' "$QZV_SELFTEST_LOG")
  # The ctest stage, the delayed-jobs stage, and the AddressSanitizer run's unless tsan alone.
  want_ctests=3
  [ "$runs" = tsan ] && want_ctests=2
  if [ -n "$bad" ]; then fail "$c" "more than $jobs at once:
$bad"
  elif [ "$ctests" != "$want_ctests" ]; then fail "$c" "$ctests ctest runs, not $want_ctests"
  elif [ "$(grep -c '^tsan' "$QZV_SELFTEST_LOG")" != "$n_threaded" ]; then fail "$c" "not every ThreadSanitizer binary ran once"
  else ok "$c"; fi
done

# --- with fewer at once, each binary's status still reaches the report
c="JOBS=3 sanitize.sh tsan with one binary failing"
fresh_checkout
last=$(tail -n 1 <<<"$THREADED")
for d in "lib/$last" app/helmsman/operator; do
  printf '#!/usr/bin/env bash\necho "[ RUN      ] Pool.Fails"\nexit 1\n' >"$co/build-tsan/$d/${last}_test"
done
JOBS=3 run "$co/scripts/sanitize.sh" tsan
if [ "$rc" != 1 ] || ! grep -qF "ThreadSanitizer stage FAILED: 1 of $n_threaded binaries: $last: Pool.Fails" "$tmp/out"; then
  fail "$c" "status $rc: $(tail -n 3 "$tmp/out")"
else ok "$c"; fi

# --- arguments a script does not take are refused before anything starts; --help answers
for case in "run.sh --bogus" "run.sh --no-build --bogus" "run-arm.sh --help-me" "run-arm.sh --no-build --inside" \
  "test.sh --help-me" "test.sh all" "sanitize.sh bogus" "sanitize.sh tsan --bogus" "build.sh --bogus" \
  "build.sh --target helmsman -G" "fuzz.sh --bogus" "delayed-jobs.sh --bogus" "delayed-jobs.sh --no-build -x"; do
  read -r script args <<<"$case"
  fresh_checkout
  bad=${args##* }
  c="$script $args"
  # shellcheck disable=SC2086
  RUN_DIR=$tmp/never run "$co/scripts/$script" $args
  if [ "$rc" != 2 ]; then fail "$c" "status $rc, not 2"
  elif ! grep -qF -- "unknown argument $bad" "$tmp/err" || ! grep -q "^Usage: " "$tmp/err"; then fail "$c" "the argument or the usage is not named: $(head -n 3 "$tmp/err")"
  elif [ -s "$QZV_SELFTEST_LOG" ] || [ -e "$tmp/never" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
  else ok "$c"; fi
done
for script in run.sh run-arm.sh test.sh sanitize.sh build.sh fuzz.sh delayed-jobs.sh; do
  fresh_checkout
  c="$script --help"
  RUN_DIR=$tmp/never run "$co/scripts/$script" --help
  if [ "$rc" != 0 ] || ! grep -q "^Usage: bash scripts/$script" "$tmp/out" || ! grep -q "^Environment:" "$tmp/out"; then
    fail "$c" "status $rc or no usage: $(head -n 3 "$tmp/out" "$tmp/err")"
  elif [ -s "$QZV_SELFTEST_LOG" ] || [ -e "$tmp/never" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
  else ok "$c"; fi
done
fi

# --- the time a stopped stage is given (QZV_STAGE_END_S) is refused out of 1 to 600 s, or
# when it is no whole number, before anything starts (status 2, with the range)
while IFS='|' read -r script value; do
  c="$script with QZV_STAGE_END_S=$value refused"
  want "$c" || continue
  fresh_checkout
  # shellcheck disable=SC2086
  run_cmd env QZV_STAGE_END_S="$value" bash "$co/scripts/"$script
  if [ "$rc" != 2 ]; then fail "$c" "status $rc, not 2: $(tail -n 2 "$tmp/err")"
  elif ! grep -qF "QZV_STAGE_END_S must be a whole number of seconds from 1 to 600" "$tmp/err"; then fail "$c" "no range: $(head -n 2 "$tmp/err")"
  elif [ -s "$QZV_SELFTEST_LOG" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
  else ok "$c"; fi
done <<'CASES'
test.sh|abc
test.sh|12345
test.sh|99999999999999999999
test.sh|0
test.sh|-5
test.sh|601
sanitize.sh tsan|abc
delayed-jobs.sh --no-build|0
CASES

# A private pid namespace for the harness's reuse of process ids (none: those cases are skipped).
PIDNS=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  PIDNS=(unshare --pid --fork --mount-proc)
elif unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null; then
  PIDNS=(unshare --user --map-root-user --pid --fork --mount-proc)
fi
# The status line the harness printed for its command ("status <n>" or "signal <n>").
harness_status() { grep -E '^(status|signal) [0-9]+$' "$tmp/out" | tail -n 1; }

# --- a part file of the plan log that goes away between two looks is the plan's end
for script in run.sh run-arm.sh; do
  c="$script while the plan log's part file comes and goes every 2 ms"
  want "$c" || continue
  fresh_checkout
  # run.sh looks at the part file every 0.5 s, run-arm.sh every 2 s: about 18 and 8 looks.
  parts=9
  [ "$script" = run.sh ] || parts=16
  QZV_SELFTEST_PARTS=$parts RUN_DIR=$tmp/race-$script run "$co/scripts/$script" --no-build
  if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
  elif [ "$rc" != 0 ]; then fail "$c" "status $rc: $(tail -n 4 "$tmp/out" "$tmp/err")"
  elif ! grep -qF "plan demoSquare finished" "$tmp/out"; then fail "$c" "no end of the plan: $(tail -n 3 "$tmp/out")"
  elif grep -qF "][info]" "$tmp/out"; then fail "$c" "a line with helmsman's log prefix: $(grep -F "][info]" "$tmp/out" | head -n 1)"
  elif [ "$script" = run-arm.sh ] && [ "$(grep -c "from NULL to Hold" "$tmp/out")" != 1 ]; then
    fail "$c" "the start's transition not shown once: $(grep "from NULL to Hold" "$tmp/out" | paste -sd '|' -)"
  elif ! grep -qF "300 rows, arm time 0.010 to 3.000 s (it keeps the newest 120 s of a plan); the plan finished" "$tmp/out"; then
    fail "$c" "the plan log is not described: $(tail -n 3 "$tmp/out")"
  else ok "$c"; fi
done

# --- a DEMO_PLAN that is not a plan is refused with the plans' names; a plan that does
# not end within PLAN_LIMIT_S fails the demo with a message; either way helmsman ends
for script in run.sh run-arm.sh; do
  for what in refused limit; do
    if [ "$what" = refused ]; then
      c="$script with DEMO_PLAN=Hold (a primitive, not a plan)"
      want "$c" || continue
      fresh_checkout
      DEMO_PLAN=Hold LIMIT=40 RUN_DIR=$tmp/plan-$script run "$co/scripts/$script" --no-build
      want_rc=2 want_err="DEMO_PLAN=Hold is not one of the sample's plans (demoSquare)"
    else
      c="$script with a plan that does not end within PLAN_LIMIT_S=2"
      want "$c" || continue
      fresh_checkout
      PLAN_LIMIT_S=2 QZV_SELFTEST_RELEASE=$tmp/never LIMIT=40 RUN_DIR=$tmp/plan-$script run "$co/scripts/$script" --no-build
      want_rc=1 want_err="the plan demoSquare did not end within 2 s"
    fi
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc (124: still running after 40 s): $(tail -n 3 "$tmp/err")"
    elif ! grep -qF -- "$want_err" "$tmp/err"; then fail "$c" "no \"$want_err\": $(tail -n 3 "$tmp/err")"
    elif ! grep -qF "close robot demo program!" "$tmp/plan-$script/helmsman.out"; then fail "$c" "helmsman was not ended"
    else ok "$c"; fi
  done
done

# --- run-arm.sh on a cell whose gravity is not that of the bus's arm: refused before anything
# starts, naming both (a weighted cell on a weightless bus, a weightless cell on a bus
# whose arm has its weight, a cell's gravity a hundred-thousandth off the bus's)
while IFS='|' read -r c cell_gravity bus want_err; do
  c="run-arm.sh refuses $c"
  want "$c" || continue
  fresh_checkout
  [ -z "$cell_gravity" ] || echo "<robot><gravity>$cell_gravity</gravity><comm_type>Middleware</comm_type></robot>" \
    >"$co/config/sample/specs/zarnikArmCell.xml"
  if [ "$bus" = weighted ]; then
    echo "slave Joint1 joint" >"$co/stagehand/ecat/fixtures/arm_bus.txt"
    mkdir -p "$co/config/sample/ARM0001/plain"
    printf '<sdo Name="gravity_%s" Value="%s" SubIndex="1" Type="REAL" Access="RW"/>\n' x 0 y 0 z -9.81 \
      >"$co/config/sample/ARM0001/plain/safety_board.xml"
  fi
  LIMIT=40 RUN_DIR=$tmp/gravity run "$co/scripts/run-arm.sh" --no-build
  if [ "$rc" != 2 ]; then fail "$c" "status $rc, not 2: $(tail -n 3 "$tmp/err")"
  elif ! grep -qF -- "$want_err" "$tmp/err"; then fail "$c" "no \"$want_err\": $(tail -n 3 "$tmp/err")"
  elif grep -qE "^(helmsman|stagehand) " "$QZV_SELFTEST_LOG"; then fail "$c" "a program was started: $(paste -sd '|' "$QZV_SELFTEST_LOG")"
  else ok "$c"; fi
done <<'CASES'
a cell with gravity on a weightless bus|0 0 -9.81|weightless|refused: the cell's gravity (zarnikArmCell.xml: 0 0 -9.81) is not the gravity of the bus's arm (arm_bus.txt with safety_board.xml: 0 0 0 (it says weightless)); nothing was touched
a weightless cell on a bus whose arm has its weight|0 0 0|weighted|refused: the cell's gravity (zarnikArmCell.xml: 0 0 0) is not the gravity of the bus's arm (arm_bus.txt with safety_board.xml: 0 0 -9.81); nothing was touched
a cell with its gravity sideways on a bus whose arm has its weight|0 -9.81 0|weighted|refused: the cell's gravity (zarnikArmCell.xml: 0 -9.81 0) is not the gravity of the bus's arm
a cell whose gravity is 0.00001 off the bus's|0 0 -9.81001|weighted|refused: the cell's gravity (zarnikArmCell.xml: 0 0 -9.81001) is not the gravity of the bus's arm (arm_bus.txt with safety_board.xml: 0 0 -9.81); nothing was touched
CASES

# --- a hung helmsman (it does not end on SIGTERM) is killed 30 s later: the demo fails
# (status 1) instead of waiting for it for ever
c="run.sh with a helmsman that does not end on SIGTERM"
if want "$c"; then
  fresh_checkout
  : >"$tmp/pids"
  QZV_SELFTEST_TERM=ignore QZV_SELFTEST_PIDS=$tmp/pids RUN_DIR=$tmp/hung LIMIT=120 \
    run_cmd timeout -k 10 90 bash "$co/scripts/run.sh" --no-build
  hung=$(awk '$1 == "helmsman" { print $2 }' "$tmp/pids")
  if [ "$rc" != 1 ]; then fail "$c" "status $rc, not 1 (124: still running after 90 s): $(tail -n 3 "$tmp/err")"
  elif ! grep -qF "helmsman did not end cleanly" "$tmp/err"; then fail "$c" "no failure named: $(tail -n 3 "$tmp/err")"
  elif [ -z "$hung" ]; then fail "$c" "helmsman's start was not noted"
  elif kill -0 "$hung" 2>/dev/null; then fail "$c" "helmsman still runs"
  else ok "$c"; fi
  # shellcheck disable=SC2086
  kill_ours KILL $hung
fi

# --- a helmsman that ends by itself once the plan has ended: the demo fails (status 1),
# told as an end after the plan, not during it, and the plan is said to have finished;
# at once (the script's next look finds the plan log merged and helmsman gone), and while
# the script pauses between two looks (the script held stopped in its pause while
# helmsman merges its plan log and ends: its next look finds helmsman gone first)
for when in "at once" "during the script's pause"; do
  c="run.sh with a helmsman that ends by itself after the plan ($when)"
  want "$c" || continue
  fresh_checkout
  rm -f "$tmp/release-end" "$tmp/ends.pids"
  rm -rf "$tmp/ends-itself"
  release=
  [ "$when" = "at once" ] || release=$tmp/release-end
  : >"$tmp/out"  # emptied before the start, which looks for its text (see group_stop_run)
  : >"$tmp/err"
  QZV_SELFTEST_AFTER_PLAN=exit QZV_SELFTEST_RELEASE=$release QZV_SELFTEST_PIDS=$tmp/ends.pids RUN_DIR=$tmp/ends-itself \
    timeout 60 bash "$co/scripts/run.sh" --no-build >"$tmp/out" 2>"$tmp/err" &
  runner=$!
  bg+=("$runner")
  why=""
  if [ -n "$release" ]; then
    # The script (timeout's child) in its pause: a timed read of its own (in select).
    script=""
    for _ in $(seq 600); do
      grep -qF "plan: " "$tmp/out" && script=$(cat "/proc/$runner/task/$runner/children" 2>/dev/null | awk '{ print $1 }')
      [ -z "$script" ] || break
      sleep 0.1
    done
    paused=0
    for _ in $(seq 2000); do
      [[ "$(cat "/proc/$script/wchan" 2>/dev/null)" != *select* ]] || { kill -STOP "$script" && paused=1; }
      [ "$paused" = 0 ] || break
      sleep 0.005
    done
    helmsman=$(awk '$1 == "helmsman" { print $2 }' "$tmp/ends.pids")
    if [ "$paused" = 0 ] || [ -z "$helmsman" ]; then why="the script's pause or helmsman's id not found"
    else
      touch "$release"
      # helmsman has merged its plan log and ended (a zombie: the stopped script reaps nothing).
      for _ in $(seq 600); do
        [ "$(awk '{ print $3 }' "/proc/$helmsman/stat" 2>/dev/null)" = Z ] && break
        sleep 0.1
      done
    fi
    kill -CONT "$script" 2>/dev/null
  fi
  rc=0
  wait "$runner" || rc=$?
  if [ -n "$why" ]; then fail "$c" "$why"
  elif [ "$rc" != 1 ]; then fail "$c" "status $rc, not 1: $(tail -n 3 "$tmp/err")"
  elif ! grep -qF "demo failed: helmsman ended by itself after the plan" "$tmp/err" ||
    grep -qF "ended during the plan" "$tmp/err"; then fail "$c" "not told as an end after the plan: $(grep "demo failed" "$tmp/err")"
  elif ! grep -qF "the plan finished; then the demo failed: helmsman ended by itself after the plan" "$tmp/out"; then
    fail "$c" "the plan log's line does not say the plan finished: $(tail -n 1 "$tmp/out")"
  else ok "$c"; fi
done

# --- two demos at once, in two clones, each on its own build/run: both run to their
# plans' ends (status 0), while each helmsman holds its endpoints (its IPC log channel, the
# operator service's port, the clock synchronisation's 55555) as the real one does
c="two run.sh demos at once in two clones, each helmsman holding its endpoints"
if want "$c"; then
  if ! bash "$src/testsupport/netns/netns-run.sh" true >/dev/null 2>&1; then
    skip "$c" "no private namespace here"
  else
    fresh_checkout
    rm -rf "$tmp/clone2"
    cp -r "$co" "$tmp/clone2"
    rm -f "$tmp/release-both"
    outs=()
    pids=()
    for clone in "$co" "$tmp/clone2"; do
      QZV_SELFTEST_BIND=1 QZV_SELFTEST_RELEASE=$tmp/release-both timeout 120 bash "$clone/scripts/run.sh" --no-build \
        >"$clone.out" 2>&1 &
      pids+=("$!")
      bg+=("$!")
      outs+=("$clone.out")
      # Each reaches its plan while the other holds its endpoints (the first its plan too).
      for _ in $(seq 600); do
        grep -qF "plan: " "$clone.out" && break
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.1
      done
    done
    touch "$tmp/release-both"
    why=""
    for i in 0 1; do
      r=0
      wait "${pids[$i]}" || r=$?
      [ -n "$why" ] || [ "$r" = 0 ] ||
        why="demo $((i + 1)) ended with status $r (124: still running after 120 s): $(tail -n 4 "${outs[$i]}")"
      [ -n "$why" ] || grep -qF "plan demoSquare finished" "${outs[$i]}" ||
        why="demo $((i + 1)) did not finish its plan: $(tail -n 4 "${outs[$i]}")"
    done
    if [ -n "$why" ]; then fail "$c" "$why"
    elif ! grep -qF 'port: "sample.Loghelmsman"' "$co/config/sample/specs/commCfg.prototxt"; then
      fail "$c" "the checkout's configuration was changed"
    else ok "$c"; fi
  fi
fi

# --- where no private network namespace can be made (a stand-in unshare refuses every
# one; the case runs in a namespace of its own, so its listeners are its own): the demo
# runs on the machine's loopback where its ports are free, and is refused (status 1, the
# port named) before anything is touched where another program listens on one of them
# (the operator service's port as the sample's configuration gives it)
mkdir -p "$tmp/no-ns"
printf '#!/usr/bin/env bash\nexit 1\n' >"$tmp/no-ns/unshare"
chmod +x "$tmp/no-ns/unshare"
for case in "none|0|its TCP ports on this machine's loopback" \
  "55555|1|refused: the clock synchronisation's port 55555 is taken on this machine" \
  "50051|1|refused: the operator service's port 50051 (RobotGrpc of config/sample/specs/commCfg.prototxt) is taken" \
  "50061|1|refused: the operator service's port 50061 (RobotGrpc of config/sample/specs/commCfg.prototxt) is taken|50061"; do
  IFS='|' read -r port want_rc want_text grpc <<<"$case"
  c="run.sh without a private network namespace, port $port held by another program"
  [ "$port" != none ] || c="run.sh without a private network namespace, its ports free"
  [ -z "$grpc" ] || c="$c, the sample's RobotGrpc port"
  want "$c" || continue
  if ! bash "$src/testsupport/netns/netns-run.sh" true >/dev/null 2>&1; then skip "$c" "no private namespace here"; continue; fi
  fresh_checkout
  [ -z "$grpc" ] || sed -i "s/port: \"50051\"/port: \"$grpc\"/" "$co/config/sample/specs/commCfg.prototxt"
  rm -rf "$tmp/no-ns-run"
  LIMIT=60 run_cmd bash "$src/testsupport/netns/netns-run.sh" env PATH="$tmp/no-ns:$PATH" QZV_SELFTEST_BIND=1 \
    RUN_DIR="$tmp/no-ns-run" bash -c '
    if [ "$1" != none ]; then
      python3 -c "import socket, sys, time
s = socket.socket(); s.bind((\"127.0.0.1\", int(sys.argv[1]))); s.listen(1); print(\"ready\", flush=True); time.sleep(60)" \
        "$1" >"$2.listening" &
      for _ in $(seq 100); do grep -q ready "$2.listening" && break; sleep 0.1; done
    fi
    r=0
    bash "$2/scripts/run.sh" --no-build || r=$?
    [ "$1" = none ] || kill $!
    exit $r' listen "$port" "$co"
  if [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc: $(tail -n 3 "$tmp/out" "$tmp/err")"
  elif ! grep -qF -- "$want_text" "$tmp/out" "$tmp/err"; then fail "$c" "no \"$want_text\": $(tail -n 3 "$tmp/out" "$tmp/err")"
  elif [ "$want_rc" = 1 ] && { [ -e "$tmp/no-ns-run" ] || [ -s "$QZV_SELFTEST_LOG" ]; }; then
    fail "$c" "the run folder was made or something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
  else ok "$c"; fi
done

# --- a setting out of what the programs take is refused before anything starts or the
# run folder is touched (status 2, with the range); one at an end of the range (no text
# after the "|") is taken: run-arm.sh goes on to refuse a run folder of the user's, the
# benchmark to make its output folder where a file is
mkdir -p "$tmp/taken"
echo "mine" >"$tmp/taken/keep.txt"
: >"$tmp/a-file"
for case in "run.sh PLAN_LIMIT_S=soon|PLAN_LIMIT_S must be a whole number of seconds" \
  "run-arm.sh PLAN_LIMIT_S=soon|PLAN_LIMIT_S must be a whole number of seconds" \
  "run-arm.sh BUS_CYCLE_US=abc|BUS_CYCLE_US must be a whole number of microseconds from 1000 to 8000" \
  "run-arm.sh BUS_CYCLE_US=0|from 1000 to 8000" "run-arm.sh BUS_CYCLE_US=10|from 1000 to 8000" \
  "run-arm.sh BUS_CYCLE_US=999|from 1000 to 8000" "run-arm.sh BUS_CYCLE_US=-5|from 1000 to 8000" \
  "run-arm.sh BUS_CYCLE_US=8001|from 1000 to 8000" "run-arm.sh BUS_CYCLE_US=999999|from 1000 to 8000" \
  "run-arm.sh BUS_CYCLE_US=99999999999|from 1000 to 8000" "run-arm.sh BUS_CYCLE_US=99999999999999999999|from 1000 to 8000" \
  "run-arm.sh ARM_STATE_TIMEOUT_MS=60001|ARM_STATE_TIMEOUT_MS must be a whole number of milliseconds from 1 to 60000" \
  "run-arm.sh ARM_STATE_TIMEOUT_MS=0|from 1 to 60000" "run-arm.sh BUS_CYCLE_US=1000|" "run-arm.sh BUS_CYCLE_US=8000|" \
  "run-arm.sh ARM_STATE_TIMEOUT_MS=1|" "run-arm.sh ARM_STATE_TIMEOUT_MS=60000|" \
  "run-arm.sh ARM_KEEP_AWAKE=yes|ARM_KEEP_AWAKE must be 1 (keep the pinned CPUs from idling) or 0" \
  "run-arm.sh ARM_KEEP_AWAKE=10|ARM_KEEP_AWAKE must be 1 (keep the pinned CPUs from idling) or 0" \
  "run-arm.sh ARM_KEEP_AWAKE=0|" \
  "run-arm.sh ARM_PAYLOAD_KG=heavy|ARM_PAYLOAD_KG must be a payload in kg from 0 to 100" \
  "run-arm.sh ARM_PAYLOAD_KG=100.5|ARM_PAYLOAD_KG must be a payload in kg from 0 to 100" \
  "run-arm.sh ARM_PAYLOAD_KG=-1|ARM_PAYLOAD_KG must be a payload in kg from 0 to 100" \
  "run-arm.sh ARM_PAYLOAD_KG=1e2|ARM_PAYLOAD_KG must be a payload in kg from 0 to 100" \
  "run-arm.sh ARM_PAYLOAD_KG=99.99999|ARM_PAYLOAD_KG must be a payload in kg from 0 to 100" \
  "run-arm.sh ARM_PAYLOAD_KG=100|" "run-arm.sh ARM_PAYLOAD_KG=100.0000|" "run-arm.sh ARM_PAYLOAD_KG=0|" \
  "arm-busy-bench.sh BUSY_LOOPS=257|BUSY_LOOPS must be a whole number from 0 to 256" \
  "arm-busy-bench.sh DEMO_RUNS=1001|DEMO_RUNS must be a whole number from 0 to 1000" \
  "arm-busy-bench.sh MEASURE_S=3601|MEASURE_S must be a whole number from 0 to 3600" \
  "arm-busy-bench.sh BUSY_LOOPS=0 DEMO_RUNS=1000 MEASURE_S=3600|"; do
  read -r script setting <<<"${case%%|*}"
  c="$script with $setting"
  want "$c" || continue
  fresh_checkout
  if [ -n "${case#*|}" ]; then
    # shellcheck disable=SC2086
    run_cmd env $setting RUN_DIR="$tmp/never" BENCH_DIR="$tmp/never" bash "$co/scripts/$script" --no-build
    if [ "$rc" != 2 ] || ! grep -qF -- "${case#*|}" "$tmp/err"; then
      fail "$c" "status $rc: $(head -n 2 "$tmp/err")"
    elif [ -s "$QZV_SELFTEST_LOG" ] || [ -e "$tmp/never" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
    else ok "$c"; fi
    continue
  fi
  # shellcheck disable=SC2086
  run_cmd env $setting RUN_DIR="$tmp/taken" BENCH_DIR="$tmp/a-file" bash "$co/scripts/$script" --no-build
  if [ "$rc" != 1 ] || grep -qF "must be a whole number" "$tmp/err"; then fail "$c" "not taken: status $rc: $(head -n 2 "$tmp/err")"
  elif [ -s "$QZV_SELFTEST_LOG" ] || [ "$(cat "$tmp/taken/keep.txt")" != mine ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
  else ok "$c"; fi
done

# --- run-arm.sh fails with the cause, told plainly: a program that refuses its arguments
# or its configuration with its own reason (not the usage after it); a lost arm driver, stagehand running on,
# as such, with advice (a slower bus cycle only within the cycles it takes), without helmsman's log prefix
while IFS='|' read -r setting want_texts not_text; do
  c="run-arm.sh with $setting: the cause named"
  want "$c" || continue
  fresh_checkout
  # shellcheck disable=SC2086
  LIMIT=60 run_cmd env $setting QZV_SELFTEST_RELEASE="$tmp/never" RUN_DIR="$tmp/cause" bash "$co/scripts/run-arm.sh" --no-build
  bad=""
  while IFS= read -r l; do grep -qF -- "$l" "$tmp/err" || bad="$bad, no \"$l\""; done < <(sed 's/;;/\n/g' <<<"$want_texts")
  if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
  elif [ "$rc" != 1 ]; then fail "$c" "status $rc, not 1: $(tail -n 3 "$tmp/err")"
  elif [ -n "$bad" ]; then fail "$c" "${bad#, }: $(head -n 3 "$tmp/err")"
  elif [ -n "$not_text" ] && grep -qF -- "$not_text" "$tmp/err"; then fail "$c" "\"$not_text\" said: $(grep -F -- "$not_text" "$tmp/err")"
  elif grep "^run-arm failed" "$tmp/err" | grep -qF -e "Description" -e "][error]"; then fail "$c" "a raw log line: $(grep "^run-arm failed" "$tmp/err")"
  else ok "$c"; fi
done <<'CASES'
QZV_SELFTEST_REFUSE=1|stagehand refused its arguments: Syntax error: -b needs a bus cycle time of at least 10 usec|
QZV_SELFTEST_BADCONFIG=1|helmsman: Could not open config file |
QZV_SELFTEST_LOST=1|run-arm failed: helmsman lost its arm driver: no arm state for 20.1 ms (limit 20.0 ms); stagehand ran on, but its arm states came late;;ARM_STATE_TIMEOUT_MS=100 (now 20 ms), or a slower bus cycle, BUS_CYCLE_US=2000|
QZV_SELFTEST_LOST=1 BUS_CYCLE_US=8000|stagehand ran on, but its arm states came late;;ARM_STATE_TIMEOUT_MS=400 (now 80 ms)|slower bus cycle
CASES

# --- two run-arm.sh at once (other run folders): the second does not pin the CPUs the
# first pins; named, they are refused (status 1), else it takes others and says so. A lock
# path that is not a plain file (a FIFO, a link planted to another file) is a CPU in use:
# neither opened (a FIFO would never answer) nor written through
c="two run-arm.sh at once: the second pins none of the first's CPUs"
if want "$c"; then
  fresh_checkout
  rm -rf "$tmp/locks"
  mkdir -p "$tmp/locks"
  top=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
  mkfifo "$tmp/locks/qzv-run-arm-cpu$top.lock"
  echo "mine" >"$tmp/victim"
  [ "$top" = 0 ] || ln -s "$tmp/victim" "$tmp/locks/qzv-run-arm-cpu$((top - 1)).lock"
  : >"$tmp/first.out"  # emptied before the start, which is looked at (see group_stop_run)
  QZV_RUN_ARM_LOCKS=$tmp/locks QZV_SELFTEST_RELEASE=$tmp/cpu-release RUN_DIR=$tmp/cpu-first \
    timeout 120 env -u ARM_CPUS bash "$co/scripts/run-arm.sh" --no-build >"$tmp/first.out" 2>&1 &
  first=$!
  bg+=("$first")
  for _ in $(seq 600); do
    grep -qF "plan: " "$tmp/first.out" && break
    kill -0 "$first" 2>/dev/null || break
    sleep 0.1
  done
  mine=$(sed -n 's/^CPUs: stagehand \([0-9]*\), helmsman control \([0-9]*\), service \([0-9]*\)$/\1 \2 \3/p' "$tmp/first.out")
  if grep -q "status 77\|SKIP" "$tmp/first.out"; then skip "$c" "no private namespace here"
  elif ! grep -qF "plan: " "$tmp/first.out"; then fail "$c" "the first did not reach its plan within 60 s: $(tail -n 3 "$tmp/first.out")"
  elif [ -z "$mine" ]; then skip "$c" "fewer than 4 CPUs here: nothing is pinned"
  elif [ "$(cat "$tmp/victim")" != mine ]; then fail "$c" "the file a lock's link points to was written: $(cat "$tmp/victim")"
  elif [[ " $mine " = *" $top "* || " $mine " = *" $((top - 1)) "* ]]; then fail "$c" "it pins CPU $top or $((top - 1)), whose lock is not a plain file: $mine"
  else
    second=""
    QZV_RUN_ARM_LOCKS=$tmp/locks ARM_CPUS="${mine##* } 0 1" RUN_DIR=$tmp/cpu-second LIMIT=60 run "$co/scripts/run-arm.sh" --no-build
    if [ "$rc" != 1 ] || ! grep -qF "refused: CPU ${mine##* } is pinned by another run-arm.sh (pid " "$tmp/err"; then
      second="named CPUs: status $rc: $(head -n 2 "$tmp/err")"
    elif grep -q '^helmsman' "$QZV_SELFTEST_LOG"; then second="named CPUs: helmsman was started"
    fi
    QZV_RUN_ARM_LOCKS=$tmp/locks RUN_DIR=$tmp/cpu-second LIMIT=60 run_cmd env -u ARM_CPUS bash "$co/scripts/run-arm.sh" --no-build
    theirs=$(sed -n 's/^CPUs: stagehand \([0-9]*\), helmsman control \([0-9]*\), service \([0-9]*\)$/\1 \2 \3/p' "$tmp/out")
    if [ -n "$second" ]; then :
    elif [ "$rc" != 0 ]; then second="status $rc: $(tail -n 3 "$tmp/err")"
    elif ! grep -qF "are pinned by another run-arm.sh (pid " "$tmp/out"; then second="nothing said: $(head -n 2 "$tmp/out")"
    else
      for cpu in $theirs; do [[ " $mine " != *" $cpu "* ]] || second="it pins CPU $cpu of the first's $mine"; done
    fi
    touch "$tmp/cpu-release"
    rc1=0
    wait "$first" || rc1=$?
    if [ -n "$second" ]; then fail "$c" "the second: $second"
    elif [ "$rc1" != 0 ]; then fail "$c" "the first ended with status $rc1: $(tail -n 3 "$tmp/first.out")"
    else ok "$c"; fi
  fi
  kill "$first" 2>/dev/null
  wait "$first" 2>/dev/null
fi

# --- run-arm.sh where other runs hold all CPUs but two: it runs, pins nothing, and says why
c="run-arm.sh with two CPUs free of other runs: nothing pinned"
if want "$c"; then
  fresh_checkout
  rm -rf "$tmp/locks"
  mkdir -p "$tmp/locks"
  mapfile -t allowed < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
  held=()
  for cpu in "${allowed[@]:2}"; do
    exec {fd}>>"$tmp/locks/qzv-run-arm-cpu$cpu.lock"
    flock -n "$fd" && held+=("$fd")
  done
  if [ ${#allowed[@]} -lt 4 ]; then skip "$c" "fewer than 4 CPUs here: nothing is pinned anyway"
  else
    QZV_RUN_ARM_LOCKS=$tmp/locks RUN_DIR=$tmp/cpu-few LIMIT=60 run_cmd env -u ARM_CPUS bash "$co/scripts/run-arm.sh" --no-build
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$rc" != 0 ]; then fail "$c" "status $rc: $(tail -n 3 "$tmp/err")"
    elif ! grep -qF "fewer than 3 CPUs are free of other runs: nothing pinned" "$tmp/out"; then fail "$c" "nothing said: $(head -n 2 "$tmp/out")"
    elif grep -q "^CPUs: stagehand" "$tmp/out"; then fail "$c" "it pins: $(grep "^CPUs: stagehand" "$tmp/out")"
    else ok "$c"; fi
  fi
  for fd in "${held[@]}"; do exec {fd}>&-; done
fi

# --- run.sh whose output goes to a pipe that its reader closed during the plan (a
# command substitution whose shell was killed; SIGPIPE ignored, so its writes fail): the
# script still ends, bounded, and helmsman with it
c="run.sh whose output's reader is gone: it ends, helmsman too"
if want "$c"; then
  fresh_checkout
  rm -f "$tmp/pipe-release"
  LIMIT=120 QZV_SELFTEST_RELEASE=$tmp/pipe-release RUN_DIR=$tmp/pipe run_cmd python3 -c '
import os, signal, subprocess, sys, time
release, cmd = sys.argv[1], sys.argv[2:]
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
r, w = os.pipe()
p = subprocess.Popen(cmd, stdout=w, stderr=w, restore_signals=False)
os.close(w)
seen, deadline = b"", time.monotonic() + 60
while b"plan: " not in seen and time.monotonic() < deadline:
    chunk = os.read(r, 4096)
    if not chunk:
        break
    seen += chunk
os.close(r)  # the reader is gone
open(release, "w").close()
try:
    print("status", p.wait(timeout=60))
except subprocess.TimeoutExpired:
    print("still running 60 s after its plan ended")
    p.kill()
' "$tmp/pipe-release" bash "$co/scripts/run.sh" --no-build
  if ! grep -q "^status" "$tmp/out"; then fail "$c" "$(cat "$tmp/out" "$tmp/err")"
  elif ! grep -qF "close robot demo program!" "$tmp/pipe/helmsman.out"; then fail "$c" "helmsman was not ended"
  else ok "$c"; fi
fi

# --- a stop gives the status the README documents, whenever it comes, on a terminal
# (Ctrl-C typed, SIGTERM to the script alone, the terminal closed):
#   - during the plan 0: both programs ended as on Ctrl-C (here they ignore the hang-up
#     themselves, so the script ends them although it cannot write any more), and the plan
#     log they wrote on the way is not called a finished plan's;
#   - while the script stops a demo that failed (a plan over PLAN_LIMIT_S, helmsman slow to
#     end), that failure's 1, and a refused DEMO_PLAN's 2;
#   - during the build 130, 143 and 129, the build (cmake and its compile job) ended with it
#     by the same signal, also when the script is killed (SIGKILL: its watcher ends the
#     build with SIGTERM); a compile job that ignores SIGTERM is killed (run.sh: the build
#     step is the same in both).
for script in run.sh run-arm.sh; do
  for when in plan failing refused build hung-build; do
    stops="ctrl-c term hangup"
    [ "$when" != build ] || stops="$stops kill"
    [ "$when" != refused ] || stops=term
    [ "$when" != hung-build ] || stops=term
    [ "$when" != hung-build ] || [ "$script" = run.sh ] || continue
    for stop in $stops; do
      c="$script stopped ($stop) during the $when"
      [ "$when" != failing ] || c="$script stopped ($stop) while it stops a failed demo"
      [ "$when" != refused ] || c="$script stopped ($stop) while it stops a refused demo"
      [ "$when" != hung-build ] || c="$script stopped ($stop) during a build whose compile job ignores SIGTERM"
      want "$c" || continue
      fresh_checkout
      : >"$tmp/pids"
      : >"$tmp/build-pids"
      rm -f "$tmp/build-pids.signal"
      rm -rf "$tmp/stop"
      setting=(QZV_SELFTEST_HUP=ignore QZV_SELFTEST_RELEASE=$tmp/never QZV_SELFTEST_PIDS=$tmp/pids RUN_DIR=$tmp/stop)
      args=(--no-build)
      case "$stop" in
        ctrl-c) name=Ctrl-C st="status 130" ;; term) name=SIGTERM st="status 143" ;;
        hangup) name="a closed terminal" st="status 129" ;; kill) st="signal 9" ;;
      esac
      case "$when" in
        plan) marker="plan: " want_st="status 0" want_line="50 rows, arm time 0.010 to 0.500 s (it keeps the newest 120 s of a plan); the plan did not finish: stopped by $name" ;;
        failing)
          marker="did not end within" want_st="status 1" want_line="the plan did not finish: stopped by PLAN_LIMIT_S"
          setting+=(PLAN_LIMIT_S=1 QZV_SELFTEST_SLOW_END=2) ;;
        refused)
          marker="is not one of the sample's plans" want_st="status 2" want_line=$marker
          setting+=(DEMO_PLAN=Hold QZV_SELFTEST_SLOW_END=2) ;;
        build | hung-build)
          marker="building" want_st=$st want_line="stopping the build"
          setting+=(QZV_SELFTEST_BUILD_PIDS=$tmp/build-pids)
          [ "$when" = build ] || setting+=(QZV_SELFTEST_BUILD_STUBBORN=1)
          args=() ;;
      esac
      # The signal the build is to be ended by: SIGTERM for Ctrl-C too (a command started in
      # the background of a script, as the build is, ignores SIGINT, so the script passes
      # Ctrl-C on as SIGTERM instead of leaving the build to the SIGKILL 30 s later).
      case "$stop" in hangup) build_sig=HUP ;; *) build_sig=TERM ;; esac
      run_cmd env "${setting[@]}" python3 "$harness" terminal "$marker" "$tmp/terminal.out" "$stop" -- \
        bash "$co/scripts/$script" "${args[@]}"
      got=$(harness_status)
      # The build's processes are ended by then or soon after (bounded).
      left_build=""
      for _ in $(seq 300); do
        left_build=$(for p in $(cat "$tmp/build-pids"); do kill -0 "$p" 2>/dev/null && echo "$p"; done)
        [ -n "$left_build" ] || break
        sleep 0.1
      done
      if [ "$got" = "status 77" ]; then skip "$c" "no private namespace here"
      elif [ "$rc" != 0 ]; then fail "$c" "no $marker on the terminal: $(tail -n 3 "$tmp/out" "$tmp/terminal.out")"
      elif [ -n "$left_build" ]; then fail "$c" "the build still runs 30 s after the script's end: $left_build"
      elif [ "$got" != "$want_st" ]; then fail "$c" "it ended with $got, not $want_st: $(tail -n 4 "$tmp/terminal.out")"
      elif grep -q '^left ' "$tmp/out"; then fail "$c" "still running at the script's end: $(grep '^left ' "$tmp/out" | paste -sd ' ' -)"
      elif [ "$stop" != hangup ] && [ "$stop" != kill ] && ! grep -qF -- "$want_line" "$tmp/terminal.out"; then
        fail "$c" "no \"$want_line\" on the terminal: $(tail -n 3 "$tmp/terminal.out")"
      elif [ "$when" = build ] || [ "$when" = hung-build ]; then
        if [ ! -s "$tmp/build-pids" ]; then fail "$c" "the build's start was not noted"
        elif [ -s "$tmp/pids" ]; then fail "$c" "a program was started: $(paste -sd ' ' "$tmp/pids")"
        elif [ -n "$build_sig" ] && [ "$(cat "$tmp/build-pids.signal" 2>/dev/null)" != "$build_sig" ]; then
          fail "$c" "the build was not ended by SIG$build_sig: $(cat "$tmp/build-pids.signal" 2>/dev/null || echo "no signal noted")"
        else ok "$c"; fi
      elif ! grep -qF "close robot demo program!" "$tmp/stop/helmsman.out"; then fail "$c" "helmsman did not end as on Ctrl-C"
      elif [ "$script" = run-arm.sh ] && ! grep -qF "stagehand stop." "$tmp/stop/stagehand.out"; then
        fail "$c" "stagehand did not end as on Ctrl-C"
      else ok "$c"; fi
      # What a failed case left running goes.
      # shellcheck disable=SC2046
      kill_ours KILL $(cat "$tmp/build-pids")
    done
  done
done

# --- nothing the script started outlives it (its watcher neither), and no signal goes to
# a program's process id after the script's end: each id goes to a recorder the moment
# it is free
for case in "run.sh" "run-arm.sh" "run-arm.sh --faults"; do
  read -r script args <<<"$case"
  c="$case: nothing left after its end, no signal to its programs' process ids"
  want "$c" || continue
  [ ${#PIDNS[@]} -gt 0 ] || { skip "$c" "no private pid namespace here"; continue; }
  fresh_checkout
  : >"$tmp/pids"
  # shellcheck disable=SC2086
  QZV_SELFTEST_PIDS=$tmp/pids RUN_DIR=$tmp/reuse-$script \
    run_cmd "${PIDNS[@]}" python3 "$harness" reuse "$tmp/signals" -- bash "$co/scripts/$script" --no-build $args
  st=$(harness_status)
  if [ "$st" = "status 77" ] || grep -qF "status 77" "$tmp/out"; then skip "$c" "no private namespace here: $(tail -n 2 "$tmp/out")"
  elif [ "$st" != "status 0" ]; then fail "$c" "it ended with ${st:-nothing}: $(tail -n 4 "$tmp/out" "$tmp/err")"
  elif ! grep -q '^helmsman ' "$tmp/pids" || { [ "$script" = run-arm.sh ] && ! grep -q '^stagehand ' "$tmp/pids"; }; then
    fail "$c" "the programs' starts were not noted: $(paste -sd ' ' "$tmp/pids")"
  elif grep -q '^left ' "$tmp/out"; then fail "$c" "still running after its end: $(grep '^left ' "$tmp/out" | paste -sd ' ' -)"
  elif [ -s "$tmp/signals" ]; then fail "$c" "signalled after its end: $(paste -sd ' ' "$tmp/signals")"
  else ok "$c"; fi
done

# --- a watcher ended just as it starts a pause leaves no pause running behind it. The
# TERM is sent at a random moment of its first look and pause; a large shell makes each
# start of a process take milliseconds, so many of the TERMs come while it starts one.
c="the run folder's watcher ended while it starts a pause: no pause outlives it"
if want "$c"; then
  mkdir -p "$tmp/naps"
  real_sleep=$(PATH=/usr/bin:/bin command -v sleep)
  printf '#!/usr/bin/env bash\necho $$ >>"$QZV_SELFTEST_NAPS"\nexec %s "$@"\n' "$real_sleep" >"$tmp/naps/sleep"
  chmod +x "$tmp/naps/sleep"
  QZV_SELFTEST_NAPS=$tmp/naps/started PATH=$tmp/naps:$PATH LIMIT=120 run_cmd bash -c '
    set -euo pipefail
    source "$1"
    printf -v big "%*s" 400000000 ""
    '"$real_sleep"' 600 &
    prog=$!
    run_folder_note "$prog"
    left=0
    for i in $(seq 20); do
      : >"$QZV_SELFTEST_NAPS"
      run_folder_watch "$prog"
      for ((j = RANDOM % 3000; j > 0; j--)); do :; done
      run_folder_unwatch
      while read -r p; do
        st=$(awk "{ print \$3 }" "/proc/$p/stat" 2>/dev/null || true)
        if [ -n "$st" ] && [ "$st" != Z ]; then left=$((left + 1)); fi
      done <"$QZV_SELFTEST_NAPS"
    done
    kill "$prog"
    echo "left $left of 20"' - "$src/scripts/lib/run-folder.sh"
  if [ "$rc" != 0 ]; then fail "$c" "status $rc: $(tail -n 3 "$tmp/out" "$tmp/err")"
  elif ! grep -qx "left 0 of 20" "$tmp/out"; then fail "$c" "pauses still running after the watcher's end: $(cat "$tmp/out")"
  else ok "$c"; fi
fi

# --- a watcher whose every wait returns at once (above 128, without waiting, as bash's
# can in some states) still ends on its TERM, and the script's end waits for it bounded;
# one that cannot run at all (stopped) is killed by the script's end (after 10 s)
for how in "whose waits return at once: it ends when told" "stopped: the script's end kills it"; do
c="the run folder's watcher $how"
if want "$c"; then
  LIMIT=60 run_cmd bash -c '
    set -euo pipefail
    source "$1"
    main=$BASHPID
    [ "$2" = stopped ] || wait() { if [ "$BASHPID" = "$main" ]; then builtin wait "$@"; else return 130; fi; }
    sleep 600 &
    prog=$!
    run_folder_note "$prog"
    run_folder_watch "$prog"
    w=$RUN_WATCHER
    echo "watcher $w $prog"
    sleep 1
    [ "$2" != stopped ] || kill -STOP "$w"
    run_folder_unwatch
    t=
    run_folder_start_of "$w" t
    kill "$prog"
    echo "watcher left: ${t:-no}"' - "$src/scripts/lib/run-folder.sh" "${how%%:*}"
  if [ "$rc" != 0 ]; then
    fail "$c" "status $rc (124: the end waited for the watcher for 60 s): $(tail -n 3 "$tmp/out" "$tmp/err")"
    # shellcheck disable=SC2046
    kill -KILL $(awk '$1 == "watcher" { print $2, $3 }' "$tmp/out") 2>/dev/null
  elif ! grep -qx "watcher left: no" "$tmp/out"; then fail "$c" "the watcher still runs: $(cat "$tmp/out")"
  else ok "$c"; fi
fi
done

# --- run-arm.sh killed after helmsman ended by itself: its watcher ends stagehand and
# leaves alone the process that has helmsman's id by then; with CPUs pinned, it ends the
# spinners that keep them from idling too
for pin in none free; do
c="run-arm.sh killed after its helmsman ended: the watcher ends stagehand, not helmsman's id"
[ "$pin" = none ] || c="run-arm.sh killed after its helmsman ended, its CPUs pinned: the watcher ends stagehand and the spinners"
cpus=(ARM_CPUS=none)
[ "$pin" = none ] || cpus=(-u ARM_CPUS QZV_RUN_ARM_LOCKS="$tmp/locks-killed")
if want "$c" && [ ${#PIDNS[@]} = 0 ]; then skip "$c" "no private pid namespace here"
elif want "$c"; then
  fresh_checkout
  : >"$tmp/pids"
  mkdir -p "$tmp/locks-killed"
  QZV_SELFTEST_PIDS=$tmp/pids QZV_SELFTEST_RELEASE=$tmp/never RUN_DIR=$tmp/killed-arm LIMIT=180 \
    run_cmd env "${cpus[@]}" "${PIDNS[@]}" python3 "$harness" reuse-after-kill "plan: " "$tmp/out" helmsman "$tmp/signals" -- \
    bash "$co/scripts/run-arm.sh" --no-build
  st=$(harness_status)
  if [ "$st" = "status 77" ] || grep -qF "status 77" "$tmp/out"; then skip "$c" "no private namespace here: $(tail -n 2 "$tmp/out")"
  elif [ "$pin" != none ] && ! grep -qF "kept from idling while the programs run" "$tmp/out"; then
    skip "$c" "nothing pinned here: $(grep -m1 "pinned" "$tmp/out")"
  elif [ "$st" != "signal 9" ]; then fail "$c" "the script ended with ${st:-nothing}: $(tail -n 4 "$tmp/out" "$tmp/err")"
  elif [ -s "$tmp/signals" ]; then fail "$c" "helmsman's id signalled: $(paste -sd ' ' "$tmp/signals")"
  elif grep -q '^left ' "$tmp/out"; then fail "$c" "still running 60 s after the kill: $(grep '^left ' "$tmp/out" | paste -sd ' ' -)"
  elif ! grep -qF "stagehand stop." "$tmp/killed-arm/stagehand.out"; then fail "$c" "stagehand was not ended"
  else ok "$c"; fi
fi
done

# --- run-arm.sh --measure: the wake-up latency is measured on helmsman's control CPU
# (the second CPU given), or on a fourth CPU given; stand-ins for the probe (its figures
# once the plan runs) and the wake-up measurement (noting its arguments). The plan does
# not end while the probe runs, so it is started once.
cat >"$tmp/bin/arm_bus_probe" <<'EOF'
#!/usr/bin/env bash
echo "probe: listening"
echo "probe: first command"
# Until helmsman runs the plan (its output beside it in the run folder), as the probe lives on.
for _ in $(seq 300); do grep -qF "from Hold to demoSquare" helmsman.out 2>/dev/null && break; sleep 0.1; done
printf '%s\n' "window_s 1" "arm_states 1000" "arm_commands 1000" "missing_commands 0" "fault_code ${QZV_SELFTEST_FAULT_CODE:-0}" "fault_cycle 4321" \
  "states_lost_to_probe 0" "samples_timed_on_receipt ${QZV_SELFTEST_TIMED_ON_RECEIPT:-0}"
EOF
cat >"$tmp/bin/wakeup_latency" <<'EOF'
#!/usr/bin/env bash
# The machine's stalls (--stalls BUS_CYCLE_US FILE [CPUS]): QZV_SELFTEST_STALLS=past or
# within plants their figures, renewed every 0.1 s until SIGTERM; else none are written.
if [ "${1:-}" = --stalls ]; then
  case "${QZV_SELFTEST_STALLS:-}" in
    past) fig=(6.3 7.3 1 "longest stall 6.3 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (6000 wake-ups)") ;;
    within) fig=(0.3 0.0 0 "longest stall 0.3 ms, 0.0 bus cycles of 1000 us lost in the worst 100 (6000 wake-ups)") ;;
    *) exit 0 ;;
  esac
  final=0 n=0
  trap 'final=1' TERM
  while :; do
    n=$((n + 1))
    printf '%s\n' "stall_longest_ms ${fig[0]}" "stall_window_cycles ${fig[1]}" "stall_past_watch ${fig[2]}" \
      "stall_update $n" "stall_final $final" "stall_text ${fig[3]}" >"$3.part"
    mv "$3.part" "$3"
    [ "$final" = 0 ] || exit 0
    sleep 0.1
  done
fi
f=$QZV_SELFTEST_WAKEUP
case "$f" in /tmp/*) [ ! -d /tmp/host ] || f=/tmp/host${f#/tmp} ;; esac
echo "$*" >"$f"
printf '%s\n' "realtime 1" "late_p50_us 5" "late_p99_us 9" "late_max_us 12"
EOF
chmod +x "$tmp/bin/arm_bus_probe" "$tmp/bin/wakeup_latency"
# The probe's samples timed on receipt (third field) are named only where there are any.
for case in "0 1 2|1000 1 99 1|0" "0 1 2 3|1000 1 99 3|3"; do
  IFS='|' read -r cpus want_args timed <<<"$case"
  c="run-arm.sh --measure on ARM_CPUS=\"$cpus\": the wake-up latency on CPU ${want_args##* }, $timed samples timed on receipt"
  want "$c" || continue
  fresh_checkout
  rm -f "$tmp/wakeup-args"
  ARM_CPUS=$cpus MEASURE_S=1 PROBE_BIN=$tmp/bin/arm_bus_probe WAKEUP_BIN=$tmp/bin/wakeup_latency \
    QZV_SELFTEST_WAKEUP=$tmp/wakeup-args QZV_SELFTEST_RELEASE=$tmp/never QZV_SELFTEST_TIMED_ON_RECEIPT=$timed \
    LIMIT=90 RUN_DIR=$tmp/measure run "$co/scripts/run-arm.sh" --no-build --measure
  timed_line=$(grep -F "timed on receipt by the probe" "$tmp/out" || true)
  want_line=""
  [ "$timed" = 0 ] || want_line="  (samples without their writer's time, timed on receipt by the probe: $timed)"
  if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
  elif [ "$rc" != 0 ]; then fail "$c" "status $rc: $(grep -m1 "run-arm failed" "$tmp/err" || tail -n 4 "$tmp/err")"
  elif [ "$(cat "$tmp/wakeup-args" 2>/dev/null)" != "$want_args" ]; then
    fail "$c" "the wake-up measurement ran as [$(cat "$tmp/wakeup-args" 2>/dev/null)], not [$want_args]"
  elif [ "$timed_line" != "$want_line" ]; then
    fail "$c" "the samples timed on receipt shown as [$timed_line], not [$want_line]"
  else ok "$c"; fi
done

# --- run-arm.sh: input refused before anything starts, is locked or touched (status 2,
# with the range): two modes at once, MEASURE_S out of range, an ARM_CPUS that names no
# three or four different CPUs of those the script may run on (Aa: its a-th allowed CPU,
# X: one this machine does not have; a prefix "taskset a,b,c" runs it on those alone).
# A refused ARM_CPUS leaves no lock file.
arm_input_rows() {
  local c args cpus extra pre want_err no_cpu a envs pre_cmd
  mapfile -t allowed < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
  no_cpu=$(( $(ls -d /sys/devices/system/cpu/cpu[0-9]* | wc -l) + 100 ))
  while IFS='|' read -r c args cpus extra pre want_err; do
    c="run-arm.sh refuses $c"
    want "$c" || continue
    if [ ${#allowed[@]} -lt 5 ] && [[ "$cpus $pre" =~ A[34] ]]; then skip "$c" "fewer than 5 CPUs here"; continue; fi
    for a in 0 1 2 3 4; do cpus=${cpus//A$a/${allowed[a]:-}}; pre=${pre//A$a/${allowed[a]:-}}; want_err=${want_err//A$a/${allowed[a]:-}}; done
    cpus=${cpus//X/$no_cpu} want_err=${want_err//X/$no_cpu}
    fresh_checkout
    rm -rf "$tmp/locks-bad" "$tmp/never"  # each case judged on its own run alone
    mkdir -p "$tmp/locks-bad"
    envs=(RUN_DIR="$tmp/never" QZV_RUN_ARM_LOCKS="$tmp/locks-bad" PROBE_BIN="$tmp/bin/arm_bus_probe" WAKEUP_BIN="$tmp/bin/wakeup_latency" "ARM_CPUS=$cpus")
    # shellcheck disable=SC2206
    [ -z "$extra" ] || envs+=($extra)
    pre_cmd=()
    [ -z "$pre" ] || pre_cmd=(taskset -c "${pre#taskset }")
    # shellcheck disable=SC2086
    LIMIT=30 run_cmd env "${envs[@]}" ${pre_cmd[@]+"${pre_cmd[@]}"} bash "$co/scripts/run-arm.sh" --no-build $args
    if [ "$rc" != 2 ]; then fail "$c" "status $rc, not 2: $(head -n 2 "$tmp/err")"
    elif ! grep -qF -- "$want_err" "$tmp/err"; then fail "$c" "no \"$want_err\": $(head -n 2 "$tmp/err")"
    elif grep -q Traceback "$tmp/err"; then fail "$c" "a traceback: $(head -n 3 "$tmp/err")"
    elif [ -s "$QZV_SELFTEST_LOG" ] || [ -e "$tmp/never" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
    elif [ -n "$(ls -A "$tmp/locks-bad")" ]; then fail "$c" "lock files left: $(ls "$tmp/locks-bad" | paste -sd ' ' -)"
    else ok "$c"; fi
  done <<'CASES'
--faults --measure|--faults --measure|none|||--faults and --measure are two runs: give one of them
--measure --faults|--measure --faults|none|||--faults and --measure are two runs: give one of them
MEASURE_S=abc|--measure|none|MEASURE_S=abc||MEASURE_S must be a whole number of seconds from 1 to 3600
MEASURE_S=-5|--measure|none|MEASURE_S=-5||MEASURE_S must be a whole number of seconds from 1 to 3600
MEASURE_S=0|--measure|none|MEASURE_S=0||MEASURE_S must be a whole number of seconds from 1 to 3600
MEASURE_S=3601|--measure|none|MEASURE_S=3601||MEASURE_S must be a whole number of seconds from 1 to 3600
ARM_CPUS naming a CPU three times||A1 A1 A1|||it names CPU A1 twice
ARM_CPUS of words||abc def ghi|||"abc" is not a CPU number
ARM_CPUS of CPUs this machine does not have||X A1 A2|||this machine has no CPU X
ARM_CPUS of one CPU||A4|||it names 1 of them, not three or four
ARM_CPUS of two CPUs||A4 A3|||it names 2 of them, not three or four
ARM_CPUS of five CPUs||A0 A1 A2 A3 A4|||it names 5 of them, not three or four
ARM_CPUS with none among CPUs||none A1 A2|||"none" is not a CPU number
ARM_CPUS naming a CPU the script may not run on||A0 A1 A3||taskset A0,A1,A2|CPU A3 is not one this script may run on
CASES
}
arm_input_rows

# --- run-arm.sh checks every other input before anything is built, locked, claimed or
# started: a DEMO_PLAN that is not one of the plans the sample's plan list names (2, with
# their names; also for --measure, which runs it), a JOBS out of its range (2, where it
# builds), a program named that is not one (2), one not built with --no-build (1), a lock
# folder other users may change (1). The run folder an earlier run left (its logs, a
# user's file in it) stays as it was, no lock file is made, nothing is started.
arm_refusal_rows() {
  local c vars args want_rc want_err before
  while IFS='|' read -r c vars args want_rc want_err; do
    c="run-arm.sh $c: the earlier run's folder kept"
    want "$c" || continue
    if [ "$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')" -lt 4 ]; then skip "$c" "fewer than 4 CPUs here: no lock is taken"; continue; fi
    fresh_checkout
    # The sample's plan list as the real sample has it: a list file naming the plan file.
    printf '<?xml version="1.0" ?>\n<plan_file>demoSquare.plan</plan_file>\n<plan_dir>user</plan_dir>\n' \
      >"$co/config/sample/specs/plans/plans.xml"
    mkdir -p "$co/config/sample/specs/plans/user"
    printf 'plan_name: "demoSquare"\nplan_log { enable_log: true time_interval: 10 max_duration: 120 }\n' \
      >"$co/config/sample/specs/plans/demoSquare.plan"
    # The run folder as an earlier run left it (both programs' logs), with a user's file added.
    rm -rf "$tmp/arm-earlier" "$tmp/arm-refused-locks"
    mkdir -p "$tmp/arm-refused-locks"
    LIMIT=60 RUN_DIR=$tmp/arm-earlier run "$co/scripts/run-arm.sh" --no-build
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"; continue; fi
    if [ "$rc" != 0 ] || [ ! -s "$tmp/arm-earlier/stagehand.out" ]; then fail "$c" "the earlier run failed: status $rc: $(tail -n 3 "$tmp/err")"; continue; fi
    echo "mine" >"$tmp/arm-earlier/notes.txt"
    before=$(cd "$tmp/arm-earlier" && find . -type f -exec md5sum {} + | sort | md5sum)
    [ "$vars" != open-locks ] || { chmod 777 "$tmp/arm-refused-locks"; vars=; }
    # shellcheck disable=SC2086
    LIMIT=60 run_cmd env -u ARM_CPUS QZV_RUN_ARM_LOCKS="$tmp/arm-refused-locks" PROBE_BIN="$tmp/bin/arm_bus_probe" \
      WAKEUP_BIN="$tmp/bin/wakeup_latency" $vars RUN_DIR="$tmp/arm-earlier" bash "$co/scripts/run-arm.sh" $args
    if [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc: $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$(cd "$tmp/arm-earlier" && find . -type f -exec md5sum {} + | sort | md5sum)" != "$before" ]; then
      fail "$c" "the run folder was changed: $(ls -A "$tmp/arm-earlier" | paste -sd ' ' -)"
    elif [ -s "$QZV_SELFTEST_LOG" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
    elif [ -n "$(ls -A "$tmp/arm-refused-locks")" ]; then fail "$c" "lock files made: $(ls "$tmp/arm-refused-locks" | paste -sd ' ' -)"
    elif ! grep -qF -- "$want_err" "$tmp/err"; then fail "$c" "no \"$want_err\": $(tail -n 3 "$tmp/out" "$tmp/err")"
    else ok "$c"; fi
  done <<'CASES'
with DEMO_PLAN=nosuch --no-build|DEMO_PLAN=nosuch|--no-build|2|DEMO_PLAN=nosuch is not one of the sample's plans (demoSquare); nothing was touched
with DEMO_PLAN=nosuch|DEMO_PLAN=nosuch||2|DEMO_PLAN=nosuch is not one of the sample's plans (demoSquare); nothing was touched
with DEMO_PLAN=demo (a part of a plan's name) --measure|DEMO_PLAN=demo|--no-build --measure|2|DEMO_PLAN=demo is not one of the sample's plans (demoSquare)
with JOBS=0|JOBS=0||2|JOBS must be a whole number from 1 to
with JOBS=abc|JOBS=abc||2|JOBS must be a whole number from 1 to
with JOBS=99999|JOBS=99999||2|JOBS must be a whole number from 1 to
with STAGEHAND_BIN=/nonexistent|STAGEHAND_BIN=/nonexistent|--no-build|2|STAGEHAND_BIN=/nonexistent is not a program
with HELMSMAN_BIN naming a file that is no program|HELMSMAN_BIN=/etc/passwd||2|HELMSMAN_BIN=/etc/passwd is not a program
with PROBE_BIN=/nonexistent --measure|PROBE_BIN=/nonexistent|--no-build --measure|2|PROBE_BIN=/nonexistent is not a program
--no-build with nothing built|STAGEHAND_BIN= HELMSMAN_BIN=|--no-build|1|stagehand/app/stagehand is not built (run this script without --no-build to build it)
with a lock folder other users may change|open-locks|--no-build|1|the folder of the CPU locks cannot be trusted
CASES
}
arm_refusal_rows

# --- run-arm.sh's choice of CPUs takes the first allowed CPU too: with every allowed CPU
# but the first three held by other runs, it pins those three, the last first
arm_cpu_choice_row() {
  local c="run-arm.sh with only the first three allowed CPUs free: it pins them" cpu fd
  local -a allowed held=()
  want "$c" || return 0
  mapfile -t allowed < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
  if [ ${#allowed[@]} -lt 4 ]; then skip "$c" "fewer than 4 CPUs here: nothing is pinned anyway"; return 0; fi
  fresh_checkout
  rm -rf "$tmp/locks-first"
  mkdir -p "$tmp/locks-first"
  for cpu in "${allowed[@]:3}"; do
    exec {fd}>>"$tmp/locks-first/qzv-run-arm-cpu$cpu.lock"
    flock -n "$fd" && held+=("$fd")
  done
  QZV_RUN_ARM_LOCKS=$tmp/locks-first RUN_DIR=$tmp/cpu-first-three LIMIT=60 run_cmd env -u ARM_CPUS bash "$co/scripts/run-arm.sh" --no-build
  local want_line="CPUs: stagehand ${allowed[2]}, helmsman control ${allowed[1]}, service ${allowed[0]}"
  if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
  elif [ "$rc" != 0 ]; then fail "$c" "status $rc: $(tail -n 3 "$tmp/err")"
  elif ! grep -qxF "$want_line" "$tmp/out"; then fail "$c" "not \"$want_line\": $(grep -m2 "CPUs" "$tmp/out" | paste -sd '|' -)"
  else ok "$c"; fi
  for fd in "${held[@]}"; do exec {fd}>&-; done
}
arm_cpu_choice_row

# --- run-arm.sh's CPU locks in a folder that other users write (sticky, as /tmp): while
# another user (nobody) plants links to a root-only file under every lock's name, over and
# over, and while the locks are taken, the file is neither written nor changed, no lock
# file can be read, rewritten or held by that user, and the runs pin their CPUs. The file
# is mode 644 in a folder of mode 700 (root's alone all the same): a lock check that
# followed a link would make it mode 600 as it does a lock file of its own, so every link
# followed shows, whether or not the link is still there when the lock is taken. The links
# stand half the time, so each run meets them at most of the CPUs it tries.
arm_lock_links_row() {
  local c="run-arm.sh's CPU locks while another user plants links to a root-only file" shared planter n bad="" f
  want "$c" || return 0
  if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c ""; then
    skip "$c" "needs root, setpriv and /usr/bin/python3"; return 0
  fi
  local cpus
  cpus=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
  if [ "$(wc -w <<<"$cpus")" -lt 4 ]; then skip "$c" "fewer than 4 CPUs here: nothing is pinned"; return 0; fi
  fresh_checkout
  # In /tmp, which that user reaches (this self-test's folder is its own); removed by the
  # cleanup however the self-test ends.
  shared=$(mktemp -d /tmp/qzv-shared-locks.XXXXXX)
  arm_shared=$shared
  chmod 1777 "$shared"
  mkdir -p "$tmp/secret"
  chmod 700 "$tmp/secret"
  echo "root only" >"$tmp/secret/file"
  chmod 644 "$tmp/secret/file"
  # The planter: a link under each lock's name where none is (over a lock file where one
  # is), all of them standing for 2 ms, then gone for 2 ms, for at most 120 s or until it
  # is ended.
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import os, sys, time
folder, target, cpus = sys.argv[1], sys.argv[2], sys.argv[3].split()
end = time.monotonic() + 120
while time.monotonic() < end:
    planted = []
    for c in cpus:
        p = f"{folder}/qzv-run-arm-cpu{c}.lock"
        try:
            os.symlink(target, p)
            planted.append(p)
        except OSError:
            try:  # a lock file there: put a link over it
                os.symlink(target, p + ".new")
                os.rename(p + ".new", p)
                planted.append(p)
            except OSError:
                try:
                    os.unlink(p + ".new")
                except OSError:
                    pass
    time.sleep(0.002)
    for p in planted:
        try:
            os.unlink(p)
        except OSError:
            pass
    time.sleep(0.002)' "$shared" "$tmp/secret/file" "$cpus" &
  planter=$!
  bg+=("$planter")
  for n in 1 2 3; do
    # An earlier run's lock files go, so that each run makes its own among the links; the
    # root-only file is as it was made, so that each run is judged on its own.
    find "$shared" -maxdepth 1 -type f -user 0 -delete
    echo "root only" >"$tmp/secret/file"
    chmod 644 "$tmp/secret/file"
    rm -f "$tmp/links-release"
    : >"$tmp/links.out"  # emptied before the start, which is looked at (see group_stop_run)
    QZV_RUN_ARM_LOCKS=$shared QZV_SELFTEST_RELEASE=$tmp/links-release RUN_DIR=$tmp/links-$n \
      timeout 120 env -u ARM_CPUS bash "$co/scripts/run-arm.sh" --no-build >"$tmp/links.out" 2>&1 &
    local run=$!
    bg+=("$run")
    for _ in $(seq 600); do
      grep -qF "plan: " "$tmp/links.out" && break
      kill -0 "$run" 2>/dev/null || break
      sleep 0.1
    done
    # With the locks taken: that user can neither open them nor hold their lock.
    # The lock files (plain files, one look each: the planter's links come and go).
    local mode user name
    while read -r mode user name; do
      if setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'exec 3<"$1"' - "$shared/$name" 2>/dev/null; then bad="$bad, $name readable by nobody"; fi
      [ "$mode" = 600 ] && [ "$user" = root ] || bad="$bad, $name of mode $mode, owned by $user"
    done < <(find "$shared" -mindepth 1 -maxdepth 1 -type f -printf '%m %u %f\n')
    touch "$tmp/links-release"
    local rc1=0
    wait "$run" || rc1=$?
    if grep -q "SKIP" "$tmp/links.out"; then break; fi
    # The root-only file, after each run: as it was.
    [ "$(cat "$tmp/secret/file")" = "root only" ] || bad="$bad, run $n wrote the root-only file: $(head -c 80 "$tmp/secret/file")"
    [ "$(stat -c %a "$tmp/secret/file")" = 644 ] || bad="$bad, run $n made the root-only file mode $(stat -c %a "$tmp/secret/file")"
    [ "$rc1" = 0 ] || bad="$bad, run $n ended with status $rc1: $(tail -n 2 "$tmp/links.out" | paste -sd '|' -)"
    grep -q "^CPUs: stagehand" "$tmp/links.out" || bad="$bad, run $n pinned nothing: $(grep -m1 pinned "$tmp/links.out")"
  done
  kill -0 "$planter" 2>/dev/null || bad="$bad, the planter of links ended early"
  kill "$planter" 2>/dev/null
  wait "$planter" 2>/dev/null
  if grep -q "SKIP" "$tmp/links.out"; then skip "$c" "no private namespace here"
  elif [ -n "$bad" ]; then fail "$c" "${bad#, }"
  else ok "$c"; fi
  rm -rf "$shared"
}
arm_lock_links_row

# --- run-arm.sh refuses a CPU lock folder that other users may change (mode 777, or
# writable by its group, without the sticky bit: they could swap a lock file for a link; a
# folder above it so; another user's folder): status 1, nothing started
arm_lock_folder_rows() {
  local c setup folder why
  while IFS='|' read -r c setup; do
    c="run-arm.sh with a CPU lock folder $c"
    want "$c" || continue
    if [ "$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')" -lt 4 ]; then skip "$c" "fewer than 4 CPUs here: no lock is taken"; continue; fi
    if [ "$setup" = other-user ] && [ "$(id -u)" != 0 ]; then skip "$c" "needs root"; continue; fi
    fresh_checkout
    rm -rf "$tmp/locks-open"
    mkdir -p "$tmp/locks-open"
    case "$setup" in
      open) folder=$tmp/locks-open; chmod 777 "$folder"; why="$folder may be changed by other users" ;;
      open-above) folder=$tmp/locks-open/locks; mkdir -m 700 "$folder"; chmod 777 "$tmp/locks-open"
        why="$tmp/locks-open may be changed by other users" ;;
      other-user) folder=$tmp/locks-open; chmod 755 "$folder"; chown 65534:65534 "$folder"; why="$folder belongs to another user" ;;
      group) folder=$tmp/locks-open; chgrp 65534 "$folder"; chmod 770 "$folder"; why="$folder may be changed by other users" ;;
      group-above) folder=$tmp/locks-open/locks; mkdir -m 700 "$folder"; chgrp 65534 "$tmp/locks-open"; chmod 775 "$tmp/locks-open"
        why="$tmp/locks-open may be changed by other users" ;;
    esac
    QZV_RUN_ARM_LOCKS=$folder RUN_DIR=$tmp/locks-open-run LIMIT=30 run_cmd env -u ARM_CPUS bash "$co/scripts/run-arm.sh" --no-build
    if [ "$rc" != 1 ]; then fail "$c" "status $rc, not 1: $(tail -n 2 "$tmp/out" "$tmp/err")"
    elif ! grep -qF "the folder of the CPU locks cannot be trusted: $why" "$tmp/err"; then
      fail "$c" "not named: $(head -n 2 "$tmp/err")"
    elif [ -s "$QZV_SELFTEST_LOG" ] || [ -n "$(ls -A "$folder")" ]; then fail "$c" "something started or a lock was made"
    else ok "$c"; fi
  done <<'CASES'
that other users may change|open
under a folder that other users may change|open-above
of another user|other-user
that its group may change (mode 770, a group of other users)|group
under a folder that its group may change (mode 775)|group-above
CASES
}
arm_lock_folder_rows

# --- run-arm.sh as root without QZV_RUN_ARM_LOCKS: its CPU locks lie in /run/qzv-run-arm
# (mode 600, naming the run), nothing of them in /tmp. In a private mount namespace with
# a /run and a /tmp of its own, so that neither the machine's lock folder nor its /tmp is
# touched (this self-test's folder is reached as /run/selftest there).
arm_root_lock_folder_row() {
  local c="run-arm.sh as root without QZV_RUN_ARM_LOCKS: its CPU locks in /run/qzv-run-arm, not in /tmp"
  want "$c" || return 0
  if [ "$(id -u)" != 0 ]; then skip "$c" "needs root"; return 0; fi
  if [ "$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')" -lt 4 ]; then skip "$c" "fewer than 4 CPUs here: no lock is taken"; return 0; fi
  fresh_checkout
  rm -rf "$tmp/root-locks"
  mkdir -p "$tmp/root-locks"
  LIMIT=120 run_cmd env -u QZV_RUN_ARM_LOCKS -u ARM_CPUS -u XDG_RUNTIME_DIR unshare --mount bash -c '
    t=$1
    { mount --make-rprivate / && mount -t tmpfs -o mode=755 tmpfs /run && mkdir /run/selftest &&
      mount --bind "$t" /run/selftest && mount -t tmpfs -o mode=1777 tmpfs /tmp; } 2>/dev/null ||
      { echo "SKIP: no private /run and /tmp"; exit 77; }
    s=/run/selftest
    export PATH=$s/bin:$PATH HELMSMAN_BIN=$s/bin/helmsman STAGEHAND_BIN=$s/bin/stagehand QZV_SELFTEST_LOG=$s/started.log
    QZV_SELFTEST_RELEASE=$s/root-locks/release RUN_DIR=$s/root-locks/run       timeout 100 bash "$s/checkout/scripts/run-arm.sh" --no-build >"$s/root-locks/run.out" 2>&1 &
    run=$!
    for _ in $(seq 600); do
      grep -qF "plan: " "$s/root-locks/run.out" && break
      kill -0 "$run" 2>/dev/null || break
      sleep 0.1
    done
    # While the run holds its locks: the lock files and what they say.
    for f in /run/qzv-run-arm/*.lock; do
      [ -e "$f" ] || continue
      echo "lock ${f##*/} $(stat -c "%a %U" "$f") $(head -n 1 "$f")"
    done
    find /tmp -maxdepth 2 -name "qzv-run-arm*" -printf "in-tmp %p
"
    touch "$s/root-locks/release"
    rc=0
    wait "$run" || rc=$?
    echo "status $rc"' - "$tmp"
  local st pinned cpu bad=""
  st=$(grep -E '^status [0-9]+$' "$tmp/out" | tail -n 1)
  pinned=$(sed -n 's/^CPUs: stagehand \([0-9]*\), helmsman control \([0-9]*\), service \([0-9]*\)$/\1 \2 \3/p' "$tmp/root-locks/run.out" 2>/dev/null)
  for cpu in $pinned; do
    grep -qE "^lock qzv-run-arm-cpu$cpu\.lock 600 root pid [0-9]+, run folder /run/selftest/root-locks/run, since " "$tmp/out" ||
      bad="$bad, no lock of CPU $cpu in /run/qzv-run-arm"
  done
  if grep -q "SKIP" "$tmp/out" "$tmp/root-locks/run.out" 2>/dev/null; then skip "$c" "no private namespace here: $(grep -h -m1 SKIP "$tmp/out" "$tmp/root-locks/run.out")"
  elif [ "$st" != "status 0" ]; then fail "$c" "${st:-no status}: $(tail -n 3 "$tmp/out" "$tmp/err" "$tmp/root-locks/run.out" 2>/dev/null)"
  elif [ -z "$pinned" ]; then fail "$c" "nothing pinned: $(grep -m1 -i "pinned" "$tmp/root-locks/run.out")"
  elif grep -q "^in-tmp " "$tmp/out"; then fail "$c" "locks in /tmp: $(grep "^in-tmp " "$tmp/out" | paste -sd ' ' -)"
  elif [ -n "$bad" ]; then fail "$c" "${bad#, }: $(grep "^lock " "$tmp/out" | paste -sd '|' -)"
  else ok "$c"; fi
}
arm_root_lock_folder_row

# --- a lock file that is not this user's own plain file with no other name (another
# user's file, a hard link, a FIFO) is a CPU in use: passed over, left as it is; so is one
# that goes between its check and its open (a stand-in python3 removes it once checked),
# without a word of the shell's on stderr; a lock file of its own that others may read is
# made mode 600 and used
arm_lock_file_rows() {
  local c what lock last held_line
  local -a allowed
  mapfile -t allowed < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
  while IFS='|' read -r c what; do
    c="run-arm.sh's CPU lock file $c"
    want "$c" || continue
    if [ ${#allowed[@]} -lt 5 ]; then skip "$c" "fewer than 5 CPUs here"; continue; fi
    if [ "$what" = other-user ] && [ "$(id -u)" != 0 ]; then skip "$c" "needs root"; continue; fi
    fresh_checkout
    rm -rf "$tmp/locks-kind" "$tmp/locks-kind-other"
    mkdir -m 700 "$tmp/locks-kind"
    last=${allowed[${#allowed[@]} - 1]}  # the CPU taken first
    lock=$tmp/locks-kind/qzv-run-arm-cpu$last.lock
    case "$what" in
      other-user) echo "nobody's" >"$lock"; chown 65534:65534 "$lock"; chmod 644 "$lock" ;;
      hard-link) echo "mine" >"$tmp/locks-kind-other"; ln "$tmp/locks-kind-other" "$lock" ;;
      fifo) mkfifo -m 600 "$lock" ;;
      readable) echo "mine" >"$lock"; chmod 644 "$lock" ;;
      gone) mkdir -p "$tmp/gone-bin"
        # shellcheck disable=SC2016  # the stand-in's own words
        printf '%s\n' '#!/usr/bin/env bash' "$(command -v python3)"' "$@"; rc=$?' \
          '[ "${1:-}" != - ] || [ "${3:-}" != '"${lock##*/}"' ] || rm -f -- "$2/$3"' 'exit $rc' >"$tmp/gone-bin/python3"
        chmod +x "$tmp/gone-bin/python3" ;;
    esac
    local before path=$PATH
    before=$(stat -c '%F %u %a %h %s' "$lock" 2>/dev/null)
    [ "$what" != gone ] || path=$tmp/gone-bin:$PATH
    QZV_RUN_ARM_LOCKS=$tmp/locks-kind RUN_DIR=$tmp/locks-kind-run LIMIT=60 run_cmd env -u ARM_CPUS PATH="$path" bash "$co/scripts/run-arm.sh" --no-build
    held_line="CPUs $last are pinned by another run-arm.sh"
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$rc" != 0 ]; then fail "$c" "status $rc: $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$what" = readable ]; then
      if grep -qF "$held_line" "$tmp/out"; then fail "$c" "taken as a CPU in use"
      elif ! grep -qxF "CPUs: stagehand $last, helmsman control ${allowed[${#allowed[@]} - 2]}, service ${allowed[${#allowed[@]} - 3]}" "$tmp/out"; then
        fail "$c" "CPU $last not pinned: $(grep -m1 "CPUs" "$tmp/out")"
      elif [ "$(stat -c %a "$lock")" != 600 ]; then fail "$c" "left of mode $(stat -c %a "$lock")"
      else ok "$c"; fi
    elif ! grep -qF "$held_line" "$tmp/out"; then fail "$c" "not taken as a CPU in use: $(grep -m1 "CPUs" "$tmp/out")"
    elif grep -q "^CPUs: .*\b$last\b" "$tmp/out"; then fail "$c" "CPU $last pinned: $(grep -m1 "^CPUs: " "$tmp/out")"
    elif [ "$(stat -c '%F %u %a %h %s' "$lock" 2>/dev/null)" != "$before" ]; then fail "$c" "changed: $before, now $(stat -c '%F %u %a %h %s' "$lock" 2>/dev/null)"
    elif [ -s "$tmp/err" ]; then fail "$c" "on stderr: $(head -n 2 "$tmp/err" | paste -sd '|' -)"
    else ok "$c"; fi
  done <<'CASES'
of another user: a CPU in use, untouched|other-user
with a second name (a hard link): a CPU in use, untouched|hard-link
that is a FIFO: a CPU in use, untouched|fifo
that goes between its check and its open: a CPU in use|gone
of its own that others may read: made mode 600 and used|readable
CASES
}
arm_lock_file_rows

# --- run-arm.sh's demo ends by helmsman's own end (SIGTERM: its planned end), not its
# kill: stagehand takes the planned end, no missed command, no Cat.0, status 0; a helmsman
# whose end is no planned end (stagehand reports missed commands) fails it, named; one
# that does not end on SIGTERM is killed at the end's bound (30 s and twice the arm's
# stop: 32 s at the 1 ms bus cycle) and fails it
arm_demo_end_rows() {
  local c setting want_rc want_text own_end
  while IFS='|' read -r c setting want_rc want_text own_end; do
    c="run-arm.sh's demo end: $c"
    want "$c" || continue
    fresh_checkout
    # shellcheck disable=SC2086
    LIMIT=120 run_cmd env $setting RUN_DIR="$tmp/demo-end" bash "$co/scripts/run-arm.sh" --no-build
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc: $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif ! grep -qF -- "$want_text" "$tmp/out" "$tmp/err"; then fail "$c" "no \"$want_text\": $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$own_end" = yes ] && ! grep -qF "close robot demo program!" "$tmp/demo-end/helmsman.out"; then fail "$c" "helmsman did not end by its own end (killed?)"
    elif [[ "$setting" == ARM_PAYLOAD_KG=* ]] && ! grep -qxF "the bus's arm carries payload ${setting#*=} 0 0 0.05" "$tmp/demo-end/stagehand.out"; then
      fail "$c" "stagehand's bus gives its arm no payload of ${setting#*=} kg: $(grep -m1 "payload" "$tmp/demo-end/stagehand.out")"
    elif [ "$want_rc" = 0 ] && grep -qE "Missed messages|Cat\.0 Stop" "$tmp/demo-end/stagehand.out"; then
      fail "$c" "stagehand stopped the arm on missed commands: $(grep -m1 -E "Missed messages|Cat\.0" "$tmp/demo-end/stagehand.out")"
    else ok "$c"; fi
  done <<'CASES'
helmsman's planned end|QZV_SELFTEST_PARTS=0|0|stagehand: [COMM] The controller ends its control as planned|yes
a payload on the simulated arm, said|ARM_PAYLOAD_KG=1.0|0|the simulated arm carries 1.0 kg at its flange that the controllers' models do not know|yes
brakes engaged on a moving arm|QZV_SELFTEST_BRAKES_SPEED=0.1200|1|run-arm failed: stagehand engaged the brakes of a moving arm at helmsman's end|yes
brakes engaged just below the standstill speed (read rounded as 0.0350)|QZV_SELFTEST_BRAKES_SPEED=0.0350|0|stagehand: [COMM] The controller ends its control as planned|yes
brakes engaged a reading above the standstill speed|QZV_SELFTEST_BRAKES_SPEED=0.0351|1|run-arm failed: stagehand engaged the brakes of a moving arm at helmsman's end|yes
brakes engaged at a speed that reads as no number|QZV_SELFTEST_BRAKES_SPEED=nan|1|run-arm failed: stagehand engaged the brakes of a moving arm at helmsman's end|yes
a helmsman whose end is no planned end|QZV_SELFTEST_END=lost|1|run-arm failed: stagehand stopped the arm at helmsman's end on missed commands, not as planned ([COMM] Missed messages. 5/5 sequentially|yes
a planned end that missed commands follow|QZV_SELFTEST_END=late-missed|1|run-arm failed: stagehand stopped the arm at helmsman's end on missed commands, not as planned ([COMM] Missed messages. 5/5 sequentially|yes
a helmsman that does not end on SIGTERM: killed at the bound|QZV_SELFTEST_TERM=ignore|1|run-arm failed: helmsman did not end within 32 s of its SIGTERM (killed)|no
helmsman's warning on its end: its stop did not bring the arm to rest|QZV_SELFTEST_END_WARN=1|1|run-arm failed: helmsman's stop did not bring the arm to rest in its stop time: the arm is not at rest 0.500 s into the end: the arm's planned end is commanded 500 cycles into the end|yes
brakes engaged at rest just before the stop's bound|QZV_SELFTEST_BRAKES_CYCLES=704|0|stagehand: [COMM] brakes engaged 704 cycles into the planned end|yes
brakes engaged at the stop's bound on a slow arm|QZV_SELFTEST_BRAKES_CYCLES=705|1|run-arm failed: stagehand engaged the brakes of a moving arm at helmsman's end: the arm's brakes engaged at the stop's bound, 705 cycles into the planned end|yes
a torque fault of helmsman's after the plan|QZV_SELFTEST_FAULT=1|1|run-arm failed: helmsman went to its fault state: A2, torque cmd exceeded allowable limit for a certain period|yes
brakes that never engage|QZV_SELFTEST_BRAKES=never|1|run-arm failed: stagehand did not report its brakes engaged at helmsman's end: the arm's brakes did not engage before stagehand ended|yes
CASES
}
arm_demo_end_rows

# --- run-arm.sh's demo on an arm that sags: a joint move at rest beyond its tolerance
# (0.1 deg) with no motion commanded for 2 s of the arm's time ends the run at once (the
# stand-in's plan would wait 60 s more) by helmsman's planned end, brakes judged, and fails
# it (status 1) naming the move, the joint and how far off it rests; one that rests within
# its tolerance (its plan's own level, or the default 1) runs on to the plan's end (status 0)
arm_sag_rows() {
  local c setting want_rc want_text also level move
  while IFS='|' read -r c setting want_rc want_text also level; do
    c="run-arm.sh's demo on an arm that sags: $c"
    want "$c" || continue
    fresh_checkout
    # The plan's move ready at a tolerance level of its own.
    [ -z "$level" ] || printf '%s\n' 'plan_name: "demoSquare"' 'node_list {' '  node_name: "ready"' '  pt_name: "MoveJ"' \
      '  param_assignment {' '    lhs_param { name: "targetTolLevel" module_name: "ready" type: "INT" category: "PT_INPUT" }' \
      "    rhs_param { type: \"INT\" category: \"CONST\" data: \"$level\" }" '  }' '}' >>"$co/config/sample/specs/plans/demoSquare.plan"
    move=$(sed -nE 's/.*the arm sags: the (.*) does not reach its target.*/\1/p' <<<"$want_text")
    # shellcheck disable=SC2086
    LIMIT=40 run_cmd env $setting RUN_DIR="$tmp/demo-sag" bash "$co/scripts/run-arm.sh" --no-build
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc (124: still running after 40 s): $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif ! grep -qF -- "$want_text" "$tmp/out" "$tmp/err"; then fail "$c" "no \"$want_text\": $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ -n "$also" ] && ! grep -qF -- "$also" "$tmp/err"; then fail "$c" "no \"$also\": $(tail -n 3 "$tmp/err")"
    elif ! grep -qF "close robot demo program!" "$tmp/demo-sag/helmsman.out"; then fail "$c" "helmsman did not end by its own end (killed?)"
    elif ! grep -qF "stagehand: [COMM] brakes engaged" "$tmp/out"; then fail "$c" "the arm's planned end and its brakes not shown: $(tail -n 3 "$tmp/out")"
    elif [ "$want_rc" = 1 ] && ! grep -qF "the plan did not finish: the arm sagged in the $move" "$tmp/out"; then
      fail "$c" "the plan log's line does not say the sag: $(grep -F "plan log" "$tmp/out")"
    else ok "$c"; fi
  done <<'CASES'
0.79 deg off with a payload helmsman does not know|QZV_SELFTEST_SAG=0.79_3 QZV_SELFTEST_RELEASE=/nonexistent/never ARM_PAYLOAD_KG=1.86|1|run-arm failed: the arm sags: the joint move ready does not reach its target: A4 rests 0.79 deg off it (90.79 against 90.00 deg), beyond the move's tolerance of 0.10 deg, at rest for 3.0 s of the arm's time with no motion commanded, so the move would wait there for ever; the simulated arm carries 1.86 kg at its flange that helmsman's model does not know
0.11 deg off, then brakes on a moving arm: both said|QZV_SELFTEST_SAG=0.11_3 QZV_SELFTEST_RELEASE=/nonexistent/never QZV_SELFTEST_BRAKES_SPEED=0.1200|1|run-arm failed: the arm sags: the joint move ready does not reach its target: A4 rests 0.11 deg off it (90.11 against 90.00 deg), beyond the move's tolerance of 0.10 deg, at rest for 3.0 s of the arm's time with no motion commanded, so the move would wait there for ever; the simulated arm is not the arm of helmsman's model (its weight differs)|run-arm failed: stagehand engaged the brakes of a moving arm at helmsman's end
0.09 deg off: within its tolerance, the plan runs on|QZV_SELFTEST_SAG=0.09_3|0|the plan finished
0.79 deg off: within the 0.8 deg of its plan's level 8, the plan runs on|QZV_SELFTEST_SAG=0.79_3|0|the plan finished||8
a linear move 1.63 mm off|QZV_SELFTEST_SAG=0_3_1.63 QZV_SELFTEST_RELEASE=/nonexistent/never|1|run-arm failed: the arm sags: the linear move squareA does not reach its target: its tool rests 1.63 mm off it, turned 0.00 deg, beyond the move's tolerance of 0.20 mm and 0.29 deg, at rest for 3.0 s of the arm's time with no motion commanded, so the move would wait there for ever; the simulated arm is not the arm of helmsman's model (its weight differs)
CASES
}
arm_sag_rows

# --- run-arm.sh's end names this machine's own stalls on a line of its own, also when the
# run passed (the arm cell's tests run a run whose stalls were past the arm's watch again):
# the stand-in measurement's figures, past the watch or within it
for stalls in past within; do
  c="run-arm.sh's demo end names the machine's own stalls ($stalls the arm's watch)"
  want "$c" || continue
  fresh_checkout
  LIMIT=120 run_cmd env WAKEUP_BIN="$tmp/bin/wakeup_latency" QZV_SELFTEST_STALLS=$stalls QZV_SELFTEST_WAKEUP="$tmp/wakeup-args" \
    RUN_DIR="$tmp/stall-end" bash "$co/scripts/run-arm.sh" --no-build
  line="this machine's own stalls in this run stayed within the arm's watch (longest stall 0.3 ms, 0.0 bus cycles of 1000 us lost in the worst 100 (6000 wake-ups))"
  [ "$stalls" = within ] || line="this machine's own stalls in this run were past the arm's watch of 5 missing commands in a row, 20 in 100 (longest stall 6.3 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (6000 wake-ups); a FIFO 99 thread"
  if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
  elif [ "$rc" != 0 ]; then fail "$c" "status $rc, not 0: $(tail -n 3 "$tmp/out" "$tmp/err")"
  elif ! grep -qF -- "$line" "$tmp/out"; then fail "$c" "no \"$line\": $(tail -n 3 "$tmp/out")"
  else ok "$c"; fi
done

# --- run-arm.sh stopped (SIGTERM to it alone, Ctrl-C typed) while the programs run: the end
# is judged and shown as the demo's own end is. helmsman's own line on its end and
# stagehand's planned end and brakes (waited for 10 s and the arm's stop of 705 bus
# cycles) are shown; an end whose brakes did not engage at rest
# (none engaged, engaged on a moving arm, a Cat.0 stop instead) fails the run (status 1)
# and says so; a stop once helmsman logged the plan finished says the plan finished; a
# stop at the demo's end after helmsman ended does not tell its end again
arm_signal_end_rows() {
  local c stop setting marker want_st want_lines not_line got l bad mode
  while IFS='|' read -r c stop setting marker want_st want_lines not_line; do
    mode=
    [[ "$c" != "--faults "* ]] || mode=--faults
    c="run-arm.sh${mode:+ $mode} stopped ($stop) ${c#--faults }"
    want "$c" || continue
    fresh_checkout
    rm -rf "$tmp/signal-end"
    # shellcheck disable=SC2086
    LIMIT=120 run_cmd env PATH="$SLOW_PATH:$PATH" QZV_SELFTEST_RELEASE="$tmp/never" RUN_DIR="$tmp/signal-end" $setting \
      python3 "$harness" terminal "$marker" "$tmp/terminal.out" "$stop" -- bash "$co/scripts/run-arm.sh" --no-build $mode
    got=$(harness_status)
    bad=""
    while IFS= read -r l; do
      [ -z "$l" ] || grep -qF -- "$l" "$tmp/terminal.out" || bad="$bad, no \"$l\""
    done < <(sed 's/;;/\n/g' <<<"$want_lines")
    if [ "$got" = "status 77" ]; then skip "$c" "no private namespace here"
    elif [ "$rc" != 0 ]; then fail "$c" "no \"$marker\" on the terminal: $(tail -n 3 "$tmp/out" "$tmp/terminal.out")"
    elif [ "$got" != "$want_st" ]; then fail "$c" "it ended with $got, not $want_st: $(tail -n 4 "$tmp/terminal.out")"
    elif [ -n "$bad" ]; then fail "$c" "${bad#, }: $(tail -n 6 "$tmp/terminal.out" | paste -sd '|' -)"
    elif [ -n "$not_line" ] && grep -qF -- "$not_line" "$tmp/terminal.out"; then fail "$c" "\"$not_line\" said: $(grep -F -- "$not_line" "$tmp/terminal.out")"
    elif ! grep -qF "stagehand stop." "$tmp/signal-end/stagehand.out" && ! grep -qF "kill -9 of stagehand" "$tmp/terminal.out"; then
      fail "$c" "stagehand was not ended by SIGTERM"
    else ok "$c"; fi
  done <<'CASES'
during the plan: helmsman's warning and stagehand's brakes 2 s later shown, the run failed|term|QZV_SELFTEST_END_WARN=1 QZV_SELFTEST_BRAKES_AFTER=2|plan: |status 1|  helmsman: the arm is not at rest 0.500 s into the end: the arm's planned end is commanded 500 cycles into the end, largest joint speed 0.2193 rad/s;;  stagehand: [COMM] The controller ends its control as planned;;  stagehand: [COMM] brakes engaged 1 cycles into the planned end, largest joint speed 0.0000 rad/s;;run-arm failed: helmsman's stop did not bring the arm to rest in its stop time;;the plan did not finish: stopped by SIGTERM|
during the plan, the brakes engaged at the stop's bound|term|QZV_SELFTEST_BRAKES_CYCLES=705|plan: |status 1|run-arm failed: the arm's brakes engaged at the stop's bound, 705 cycles into the planned end|
during the plan at an 8 ms bus cycle: stagehand's brakes 13 s later (within 10 s and the 705 cycles of the arm's stop) shown|term|BUS_CYCLE_US=8000 QZV_SELFTEST_BRAKES_AFTER=13|plan: |status 0|  stagehand: [COMM] brakes engaged 1 cycles into the planned end;;both programs ended|run-arm failed
during the plan: helmsman's line on its end and stagehand's brakes shown|ctrl-c||plan: |status 0|  helmsman: the arm's planned end is commanded 12 cycles into the end, largest joint speed 0.0100 rad/s;;  stagehand: [COMM] brakes engaged 1 cycles into the planned end;;the plan did not finish: stopped by Ctrl-C|run-arm failed
during the plan, the planned end and its brakes logged before the script's trap began|term|QZV_SELFTEST_BRAKES=early|plan: |status 0|  stagehand: [COMM] brakes engaged 1 cycles into the planned end;;both programs ended|run-arm failed
during the plan, the brakes never engaged|term|QZV_SELFTEST_BRAKES=never|plan: |status 1|  stagehand: [COMM] The controller ends its control as planned;;run-arm failed: the arm's brakes did not engage before stagehand ended|
during the plan, the brakes engaged on a moving arm|term|QZV_SELFTEST_BRAKES_SPEED=0.1200|plan: |status 1|  stagehand: [COMM] brakes engaged 1 cycles into the planned end, largest joint speed 0.1200 rad/s;;run-arm failed: the arm's brakes engaged at 0.1200 rad/s, on a moving arm|
during the plan, the brakes engaged at a speed that reads as no number|term|QZV_SELFTEST_BRAKES_SPEED=nan|plan: |status 1|run-arm failed: the arm's brakes engaged at nan rad/s, on a moving arm|
during the plan, a Cat.0 stop instead of the planned end|term|QZV_SELFTEST_END=lost|plan: |status 1|  stagehand: [COMM] Missed messages. 5/5 sequentially;;  stagehand: [SYSTEM STATE] Cat.0 Stop;;run-arm failed: the arm's brakes did not engage before stagehand ended|
once helmsman logged the plan finished|term|QZV_SELFTEST_LATE_CSV=1 QZV_SELFTEST_RELEASE=|plan: from demoSquare to Hold|status 0|the plan finished; then both programs were stopped by SIGTERM;;  stagehand: [COMM] brakes engaged 1 cycles into the planned end|did not finish
once helmsman logged the plan finished, and a long log after it|term|QZV_SELFTEST_LATE_CSV=1 QZV_SELFTEST_RELEASE= QZV_SELFTEST_CHATTER=5000|plan: from demoSquare to Hold|status 0|the plan finished; then both programs were stopped by SIGTERM|did not finish
at the demo's end once helmsman ended: its end not told again|term|QZV_SELFTEST_RELEASE= QZV_SELFTEST_BRAKES_AFTER=5|  helmsman ended (status 0)|status 0|  stagehand: [COMM] brakes engaged 1 cycles into the planned end;;both programs ended|helmsman ended (status 0, 
during the end at a sag: the run still fails by the sag|term|QZV_SELFTEST_SAG=0.79_3 QZV_SELFTEST_BRAKES_AFTER=3|run-arm: the arm sags|status 1|  stagehand: [COMM] brakes engaged 1 cycles into the planned end;;the plan did not finish: the arm sagged in the joint move ready|
before helmsman took the arm over: no end to judge|term|QZV_SELFTEST_HOLD_AFTER=5|stagehand: simulated arm bus|status 0|both programs ended|run-arm failed
before the arm's commands began: no end to judge, and so told|term|QZV_SELFTEST_COMMANDS=never|plan: |status 0|  helmsman ended (status 0;;the stop came before the arm's commands began;;both programs ended;;the plan did not finish: stopped by SIGTERM|run-arm failed
before the arm's commands began (Ctrl-C): no end to judge, and so told|ctrl-c|QZV_SELFTEST_COMMANDS=never|plan: |status 0|the stop came before the arm's commands began;;both programs ended;;the plan did not finish: stopped by Ctrl-C|run-arm failed
just after the plan's end, while the plan log is summed up|term|QZV_SELFTEST_RELEASE= QZV_SELFTEST_SLOW_SUMMARY=5|plan demoSquare finished;|status 0|  stagehand: [COMM] brakes engaged 1 cycles into the planned end;;300 rows, arm time 0.010 to 3.000 s (it keeps the newest 120 s of a plan); the plan finished; then both programs were stopped by SIGTERM|did not finish
just after the plan's end (Ctrl-C), while the plan log is summed up|ctrl-c|QZV_SELFTEST_RELEASE= QZV_SELFTEST_SLOW_SUMMARY=5|plan demoSquare finished;|status 0|  stagehand: [COMM] brakes engaged 1 cycles into the planned end;;300 rows, arm time 0.010 to 3.000 s (it keeps the newest 120 s of a plan); the plan finished; then both programs were stopped by Ctrl-C|did not finish
--faults after the kill -9 of stagehand: no end to judge|term|QZV_SELFTEST_SLOW_END_LOST=1|kill -9 of stagehand|status 0|both programs ended|run-arm failed
--faults after the kill -9 of helmsman (its Cat.0 stop is what is shown)|term|QZV_SELFTEST_STAGEHAND_SLOW_END=2|kill -9 of helmsman|status 0|both programs ended|run-arm failed
CASES
}
arm_signal_end_rows

# --- run.sh and run-arm.sh stopped (SIGTERM) just as they start a program, between its
# start and the note of its id (the note is wrapped: the stop comes from the script
# itself there): that program is ended too, and the script ends with its status and tells
# its end. helmsman is stopped before it opens its console (the script opens the console
# only after the note), so it ends on the SIGTERM itself (143): run.sh then gives helmsman's
# status, run-arm.sh fails (1); stagehand is stopped once it takes its signals, and ends
# with 0. Such a stop ends within seconds; the bound of 60 s leaves a loaded machine room
# (a missed program keeps the script waiting for ever, or is left running behind it).
start_stop_rows() {
  local c script at waits want_rc want_line p left
  while IFS='|' read -r c script at waits want_rc want_line; do
    c="$script stopped (SIGTERM) as it starts $c"
    want "$c" || continue
    fresh_checkout
    : >"$tmp/pids"
    rm -rf "$tmp/start-noted" "$tmp/start-stop"
    cat >>"$co/scripts/lib/run-folder.sh" <<'EOF'
eval "noted_$(declare -f run_folder_note)"
# The script's own programs in the order started (its watchers are noted where started):
# as the one numbered START_STOP_AT is noted, its id is written to START_NOTED and the
# script gets a SIGTERM, once the stand-in START_STOP_WAIT names (if any) noted its start.
run_folder_note() {
  local f
  [ "${FUNCNAME[1]}" = run_folder_watch ] || start_notes=$((${start_notes:-0} + 1))
  if [ "${FUNCNAME[1]}" != run_folder_watch ] && [ "$start_notes" = "$START_STOP_AT" ]; then
    for f in START_NOTED QZV_SELFTEST_PIDS; do  # inside run-arm.sh's private /tmp the machine's own is /tmp/host
      case "${!f}" in /tmp/*) [ ! -d /tmp/host ] || printf -v "$f" '%s' "/tmp/host${!f#/tmp}" ;; esac
    done
    echo "$1" >"$START_NOTED"
    [ -z "$START_STOP_WAIT" ] || for _ in $(seq 300); do grep -q "^$START_STOP_WAIT " "$QZV_SELFTEST_PIDS" && break; sleep 0.1; done
    kill -TERM $$
  fi
  noted_run_folder_note "$@"
}
EOF
    # Killed 5 s after the bound's SIGTERM: a script that waits for a program it missed
    # waits on through its own stop.
    rc=0
    timeout -k 5 60 env QZV_SELFTEST_PIDS="$tmp/pids" QZV_SELFTEST_RELEASE="$tmp/never" RUN_DIR="$tmp/start-stop" \
      START_NOTED="$tmp/start-noted" START_STOP_AT="$at" START_STOP_WAIT="$waits" \
      bash "$co/scripts/$script" --no-build >"$tmp/out" 2>"$tmp/err" &
    bg+=("$!")
    wait "$!" || rc=$?
    p=$(cat "$tmp/start-noted" 2>/dev/null)
    # Left running: the noted program, or a stand-in that noted its start.
    left=$(for p in $p $(awk '{ print $2 }' "$tmp/pids"); do
      [[ "$({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null)" == *"$tmp/"* ]] && echo "$p"; done)
    # shellcheck disable=SC2086
    [ -z "$left" ] || kill_ours KILL $left
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ ! -s "$tmp/start-noted" ]; then fail "$c" "no stop where the id is noted: $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc (124, 137: still running after 60 s): $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ -n "$left" ]; then fail "$c" "left running: $left"
    elif ! grep -qF -- "$want_line" "$tmp/out"; then fail "$c" "no \"$want_line\": $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$waits" = stagehand ] && ! grep -qF "stagehand stop." "$tmp/start-stop/stagehand.out"; then
      fail "$c" "stagehand was not ended by SIGTERM"
    else ok "$c"; fi
  done <<'CASES'
helmsman|run.sh|1||143|stopping helmsman (SIGTERM)
stagehand|run-arm.sh|1|stagehand|0|  stagehand ended (status 0,
helmsman|run-arm.sh|2||1|  helmsman ended (status 143,
CASES
}
start_stop_rows

# --- run-arm.sh --faults shows the lost controller too: helmsman killed, stagehand
# reports the missed commands and stops the arm (Cat.0)
arm_faults_row() {
  local c="run-arm.sh --faults: the killed helmsman's missed commands and Cat.0 stop"
  want "$c" || return 0
  fresh_checkout
  LIMIT=90 RUN_DIR=$tmp/faults run "$co/scripts/run-arm.sh" --no-build --faults
  if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
  elif [ "$rc" != 0 ]; then fail "$c" "status $rc: $(grep -m1 "run-arm failed" "$tmp/err" || tail -n 3 "$tmp/out" "$tmp/err")"
  elif ! grep -qF "kill -9 of helmsman" "$tmp/out" || ! grep -qF "stagehand: [COMM] Missed messages. 5/5 sequentially" "$tmp/out" ||
    ! grep -qF "stagehand: [SYSTEM STATE] Cat.0 Stop" "$tmp/out"; then fail "$c" "not shown: $(tail -n 4 "$tmp/out")"
  else ok "$c"; fi
}
arm_faults_row

# --- run-arm.sh names what stagehand's log shows first when it stops the arm during the
# plan: its own bus job's overrun before the missed commands, or the missed commands
# (an overrun after them, one of a single cycle, or one before helmsman's commands began is
# not the cause); --measure fails (status 1) when stagehand
# stopped the arm meanwhile (its fault in the probe's figures, or its stop in its log)
arm_stop_cause_rows() {
  local c mode setting want_text not_text
  while IFS='|' read -r c mode setting want_text not_text; do
    c="run-arm.sh$mode names the stop: $c"
    want "$c" || continue
    fresh_checkout
    # shellcheck disable=SC2086
    LIMIT=60 run_cmd env $setting MEASURE_S=1 PROBE_BIN="$tmp/bin/arm_bus_probe" WAKEUP_BIN="$tmp/bin/wakeup_latency" \
      QZV_SELFTEST_WAKEUP="$tmp/wakeup-args" QZV_SELFTEST_RELEASE="$tmp/never" RUN_DIR="$tmp/stop-cause" \
      bash "$co/scripts/run-arm.sh" --no-build $mode
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$rc" != 1 ]; then fail "$c" "status $rc, not 1: $(grep -m1 "run-arm failed" "$tmp/err" || tail -n 3 "$tmp/out" "$tmp/err")"
    elif ! grep -qF -- "$want_text" "$tmp/err"; then fail "$c" "no \"$want_text\": $(grep -m1 "run-arm failed" "$tmp/err")"
    elif [ -n "$not_text" ] && grep -qF -- "$not_text" "$tmp/err"; then fail "$c" "\"$not_text\" named: $(grep -m1 "run-arm failed" "$tmp/err")"
    else ok "$c"; fi
  done <<'CASES'
a bus overrun before the missed commands||QZV_SELFTEST_PLAN_STOP=overrun,missed|its own bus job overran ([BUS CYCLE] overrun: 29 overruns, 69 cycles skipped in 5000 cycles) before helmsman's commands went missing ([COMM] Missed messages. 5/5 sequentially|helmsman missed its commands
missed commands before a bus overrun||QZV_SELFTEST_PLAN_STOP=missed,overrun|: helmsman missed its commands ([COMM] Missed messages. 5/5 sequentially|overran
a single late bus cycle before the missed commands||QZV_SELFTEST_PLAN_STOP=late-cycle,missed|: helmsman missed its commands ([COMM] Missed messages. 5/5 sequentially|overran
missed commands alone||QZV_SELFTEST_PLAN_STOP=missed|: helmsman missed its commands ([COMM] Missed messages. 5/5 sequentially|overran
a bus overrun at start-up, before the commands began, then missed commands| --measure|QZV_SELFTEST_START_OVERRUN=1 QZV_SELFTEST_PLAN_STOP=missed|: helmsman missed its commands ([COMM] Missed messages. 5/5 sequentially|overran
a bus overrun at start-up, one skipped cycle more after the commands began, then missed commands| --measure|QZV_SELFTEST_START_OVERRUN=1 QZV_SELFTEST_PLAN_STOP=one-more,missed|: helmsman missed its commands ([COMM] Missed messages. 5/5 sequentially|overran
stagehand's fault in the probe's figures| --measure|QZV_SELFTEST_FAULT_CODE=1|run-arm failed: stagehand stopped the arm during the measurement (fault code 1 at cycle 4321)|
stagehand's stop in its log| --measure|QZV_SELFTEST_PLAN_STOP=missed|run-arm failed: stagehand stopped the arm during the measurement ([SYSTEM STATE] Cat.0 Stop): helmsman missed its commands|
missed commands on a machine stalled past the arm's watch: its figures||QZV_SELFTEST_PLAN_STOP=missed QZV_SELFTEST_STALLS=past|in window.); this machine's own stalls in this run were past the arm's watch of 5 missing commands in a row, 20 in 100 (longest stall 6.3 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (6000 wake-ups); a FIFO 99 thread|a slower or busy machine needs
missed commands on a machine stalled past the arm's watch: the machine named||QZV_SELFTEST_PLAN_STOP=missed QZV_SELFTEST_STALLS=past|woke that late): the machine could not hold the 1000 us bus cycle; BUS_CYCLE_US=2000 runs on a busy machine|helmsman missed its commands ([COMM] Missed messages. 5/5 sequentially, 5/20 in window.); a slower
missed commands on a machine stalled past the arm's watch at a 2000 us cycle: its advice||BUS_CYCLE_US=2000 QZV_SELFTEST_PLAN_STOP=missed QZV_SELFTEST_STALLS=past|woke that late): the machine could not hold the 2000 us bus cycle; try BUS_CYCLE_US=4000, or run it with less other work|BUS_CYCLE_US=2000 runs
missed commands on a machine stalled past the arm's watch at a 4000 us cycle: its advice||BUS_CYCLE_US=4000 QZV_SELFTEST_PLAN_STOP=missed QZV_SELFTEST_STALLS=past|woke that late): the machine could not hold the 4000 us bus cycle; run it with less other work|try BUS_CYCLE_US
missed commands, the machine within the arm's watch||QZV_SELFTEST_PLAN_STOP=missed QZV_SELFTEST_STALLS=within|in window.); this machine's own stalls in this run stayed within the arm's watch (longest stall 0.3 ms, 0.0 bus cycles of 1000 us lost in the worst 100 (6000 wake-ups)); a slower or busy machine needs BUS_CYCLE_US=2000 or 4000|could not hold
the e-stop, its brakes at rest within every bound||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=704:0.0350:0.0200|run-arm failed: the e-stop stopped the arm (Cat.1): its brakes engaged at rest 704 cycles into the stop, the arm drifting 0.0200 rad, then the torque went off|helmsman missed
the e-stop, a command missed under its brakes||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=80:0.0200:0.0010 QZV_SELFTEST_ESTOP_MISSED=1|run-arm failed: the e-stop stopped the arm (Cat.1): its brakes engaged at rest 80 cycles into the stop, the arm drifting 0.0010 rad, then the torque went off|helmsman missed
the e-stop, its brakes on a moving arm||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=90:0.0351:0.0010|run-arm failed: the e-stop stopped the arm (Cat.1), and its brakes engaged at 0.0351 rad/s, on a moving arm|
the e-stop, its brakes at the stop's bound||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=705:0.0300:0.0010|run-arm failed: the e-stop stopped the arm (Cat.1), and its brakes engaged at the stop's bound (705 cycles into it): the arm did not come to rest in its stop|
the e-stop, the arm drifting before its brakes||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=90:0.0100:0.0201|run-arm failed: the e-stop stopped the arm (Cat.1), and the arm drifted 0.0201 rad before its brakes engaged (at most 0.02)|
the e-stop, the torque on after its brakes||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=90:0.0100:0.0010 QZV_SELFTEST_ESTOP_TORQUE=on|run-arm failed: the e-stop stopped the arm (Cat.1), and the torque did not go off after its brakes|
the e-stop, no brakes||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=none QZV_SELFTEST_ESTOP_TORQUE=on|run-arm failed: the e-stop stopped the arm (Cat.1), and its brakes did not engage|
the e-stop, its brakes told at a speed that is not a number||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=90:nan:0.0010|run-arm failed: the e-stop stopped the arm (Cat.1), and its brakes engaged at nan rad/s, on a moving arm|
the e-stop, its brakes told without their cycle||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=:0.0100:0.0010|run-arm failed: the e-stop stopped the arm (Cat.1), and its brakes engaged at the stop's bound (? cycles into it)|
the e-stop, its brakes told without a drift||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=90:0.0100:never|run-arm failed: the e-stop stopped the arm (Cat.1), and the arm drifted an unknown way rad before its brakes engaged (at most 0.02)|
the e-stop, its brakes and the torque off a second into the stop||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=300:0.0100:0.0010 QZV_SELFTEST_ESTOP_LATE=1|run-arm failed: the e-stop stopped the arm (Cat.1): its brakes engaged at rest 300 cycles into the stop, the arm drifting 0.0010 rad, then the torque went off|
the e-stop pressed, then a Cat.0 stop||QZV_SELFTEST_PLAN_STOP=estop QZV_SELFTEST_ESTOP=cat0|run-arm failed: stagehand stopped the arm ([SYSTEM STATE] Cat.0 Stop)|the e-stop stopped
a lost arm driver on a machine stalled past the arm's watch||QZV_SELFTEST_LOST=1 QZV_SELFTEST_STALLS=past|run-arm failed: helmsman lost its arm driver: no arm state for 20.1 ms (limit 20.0 ms); stagehand ran on, but its arm states came late: this machine's own stalls in this run were past the arm's watch of 5 missing commands in a row, 20 in 100 (longest stall 6.3 ms|ARM_STATE_TIMEOUT_MS
a lost arm driver, the machine within the arm's watch||QZV_SELFTEST_LOST=1 QZV_SELFTEST_STALLS=within|stagehand ran on, but its arm states came late (this machine's own stalls in this run stayed within the arm's watch (longest stall 0.3 ms, 0.0 bus cycles of 1000 us lost in the worst 100 (6000 wake-ups))): a busy machine|could not hold
CASES
}
arm_stop_cause_rows

# --- arm-busy-bench.sh, with a stand-in run-arm.sh: its counts, its verdict on the
# figures, a skipped measurement, and its busy loops ended by their ids however it ends.
# The stand-in's demo runs finish their plan (BENCH_DEMO_FAIL=<i>: run i fails; with
# BENCH_GO set, the first run waits for that file up to 60 s, BENCH_STARTED noting its
# id and a SIGTERM it gets, which BENCH_TERM=ignore makes it ignore); its
# measurement gives BENCH_MISSING missing commands, a stall of BENCH_STALL ms and a
# wake-up maximum of 100 us (bound 1.2 ms at the 1000 us cycle), status BENCH_RC.
bench_checkout() {
  fresh_checkout
  cat >"$co/scripts/run-arm.sh" <<'EOF'
#!/usr/bin/env bash
echo "run-arm $*" >>"$QZV_SELFTEST_LOG"
if [ "${2:-}" != --measure ]; then
  if [ -n "${BENCH_GO:-}" ]; then
    # A SIGTERM it gets noted, then its id (so that a SIGTERM sent once the id is seen is noted).
    trap 'echo TERM >>"$BENCH_STARTED"; exit 143' TERM
    # BENCH_TERM=ignore: it notes a SIGTERM and runs on, as a hung run.
    [ "${BENCH_TERM:-}" != ignore ] || trap 'echo TERM >>"$BENCH_STARTED"' TERM
    echo $$ >"$BENCH_STARTED"
    for _ in $(seq 600); do [ -e "$BENCH_GO" ] && break; sleep 0.1; done
  fi
  # BENCH_STALLED set: a run that failed names the machine's stalls past the arm's watch.
  stalled="this machine's own stalls in this run were past the arm's watch of 5 missing commands in a row, 20 in 100 (longest stall 6.3 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (6000 wake-ups); a FIFO 99 thread woke that late): the machine could not hold the 1000 us bus cycle"
  if [ "${RUN_DIR##*/}" = "demo-${BENCH_DEMO_FAIL:-}" ]; then
    echo "run-arm failed: the plan did not end${BENCH_STALLED:+; $stalled}"
    exit 1
  fi
  echo "plan demoSquare finished"
  exit 0
fi
if [ "${BENCH_RC:-0}" = 77 ]; then echo "run-arm: SKIP: no namespaces here" >&2; exit 77; fi
if [ -n "${BENCH_STALLED:-}" ]; then
  echo "run-arm failed: stagehand stopped the arm during the measurement: helmsman missed its commands; this machine's own stalls in this run were past the arm's watch of 5 missing commands in a row, 20 in 100 (longest stall 7.1 ms, 9.0 bus cycles of 1000 us lost in the worst 100 (900 wake-ups); a FIFO 99 thread woke that late)" >&2
  exit 1
fi
echo "  missing commands (states helmsman never answered): ${BENCH_MISSING:-0}"
echo "  longest stall: helmsman 4.5 ms without a command (${BENCH_STALL:-0.5} ms of it with a state to answer), stagehand 1.0 ms without a state"
echo "  this machine's wake-up latency (cyclic sleep of 1000 us at FIFO 99, same run): p50 5 us, p99 20 us, max 100 us"
exit "${BENCH_RC:-0}"
EOF
}
# The busy loops the bench's output names that still run (their ids are then ended).
loops_left() {
  local p left=()
  for p in $(sed -nE 's/.*busy loops \(pids ([0-9 ]+)\).*/\1/p' "$1"); do
    if grep -qa 'while :; do :; done' "/proc/$p/cmdline" 2>/dev/null; then left+=("$p"); kill "$p" 2>/dev/null; fi
  done
  echo "${left[*]:-}"
}
while IFS='|' read -r c vars want_rc want_line; do
  c="arm-busy-bench.sh: $c"
  want "$c" || continue
  bench_checkout
  # shellcheck disable=SC2086
  LIMIT=30 run_cmd env BUSY_LOOPS=2 DEMO_RUNS=2 MEASURE_S=1 BENCH_DIR="$tmp/bench" $vars \
    bash "$co/scripts/arm-busy-bench.sh" --no-build
  left=$(loops_left "$tmp/out")
  if [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc: $(tail -n 3 "$tmp/out" "$tmp/err")"
  elif ! grep -qE -- "$want_line" "$tmp/out" "$tmp/err"; then fail "$c" "no line \"$want_line\": $(tail -n 3 "$tmp/out" "$tmp/err")"
  elif [ "$want_rc" = 2 ] && [ -s "$QZV_SELFTEST_LOG" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
  elif [ -n "$left" ]; then fail "$c" "busy loops left running: $left"
  else ok "$c"; fi
done <<'CASES'
the figures met, the stall at its bound|BENCH_STALL=1.200|0|^arm-busy-bench: both figures met$
a demo run that failed|BENCH_DEMO_FAIL=2|0|^arm-busy-bench: a figure is not met$
a missing command|BENCH_MISSING=1|0|^arm-busy-bench: a figure is not met$
a stall past its bound|BENCH_STALL=1.201|0|^arm-busy-bench: a figure is not met$
a measurement that failed|BENCH_RC=1|1|^  measurement \(1 s\): failed$
a measurement that ended on the machine's stalls past the arm's watch|BENCH_STALLED=1|0|^  measurement \(1 s\): the arm stopped; the machine's own stalls past the arm's watch \(longest stall 7\.1 ms, 9\.0 bus cycles of 1000 us lost in the worst 100 \(900 wake-ups\)\): the machine could not hold the bus cycle$
a demo run that failed on the machine's stalls past the arm's watch|BENCH_DEMO_FAIL=2 BENCH_STALLED=1|0|^  demo: 1 of 2 runs ended with status 0 and their plan finished; in 1 the machine's own stalls were past the arm's watch$
a measurement that cannot be made here|BENCH_RC=77|77|^arm-busy-bench: SKIP: run-arm: SKIP
too many busy loops|BUSY_LOOPS=257|2|BUSY_LOOPS must be a whole number from 0 to 256
demo runs that are no number|DEMO_RUNS=ten|2|DEMO_RUNS must be a whole number from 0 to 1000
a negative count of demo runs|DEMO_RUNS=-1|2|DEMO_RUNS must be a whole number from 0 to 1000
a measurement too long|MEASURE_S=3601|2|MEASURE_S must be a whole number from 0 to 3600
a time to end a stopped run that is no number|QZV_ARM_BENCH_KILL_S=soon|2|QZV_ARM_BENCH_KILL_S must be a whole number from 0 to 3600
a time to end a stopped run too long|QZV_ARM_BENCH_KILL_S=3601|2|QZV_ARM_BENCH_KILL_S must be a whole number from 0 to 3600
the longest measurement|MEASURE_S=3600|0|^  measurement \(3600 s\): 0 missing commands
CASES
# Stopped while a demo runs (Ctrl-C, SIGTERM, a closed terminal), it ends the demo's
# run-arm.sh (SIGTERM) at once, not when that run would end, then its loops, and ends with
# its status (130, 143, 129: an exit of its own, not a death by the signal); killed
# (SIGKILL), its watcher ends the loops and the run. Its status is taken by a parent that
# tells the two apart (bash's wait does not).
bench_stop_rows() {
  local sig c bench inner late st runner left how
  for sig in INT:130 TERM:143 HUP:129 KILL:; do
    how="stopped (SIG${sig%:*})"
    [ "${sig%:*}" != KILL ] || how="killed (SIGKILL)"
    c="arm-busy-bench.sh $how while a demo runs"
    want "$c" || continue
    bench_checkout
    rm -f "$tmp/bench-go" "$tmp/bench-started" "$tmp/bench-status" "$tmp/bench-status.pid"
    # Started as from a terminal (SIGINT not ignored, as it is for a job in the background).
    : >"$tmp/bench-stopped.out"  # emptied before the start, which is looked at (see group_stop_run)
    BUSY_LOOPS=2 DEMO_RUNS=1 MEASURE_S=0 BENCH_DIR=$tmp/bench BENCH_GO=$tmp/bench-go BENCH_STARTED=$tmp/bench-started \
      python3 -c '
import os, signal, sys
child = os.fork()
if child == 0:
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGHUP, signal.SIG_DFL)  # as from a terminal, also when this self-test runs under nohup
    os.execvp("bash", ["bash"] + sys.argv[2:])
with open(sys.argv[1] + ".pid", "w") as f:
    f.write(str(child))
_, st = os.waitpid(child, 0)
with open(sys.argv[1], "w") as f:
    f.write(f"signal {os.WTERMSIG(st)}" if os.WIFSIGNALED(st) else f"status {os.WEXITSTATUS(st)}")' \
      "$tmp/bench-status" "$co/scripts/arm-busy-bench.sh" --no-build >"$tmp/bench-stopped.out" 2>&1 &
    inner=$!
    bg+=("$inner")
    for _ in $(seq 300); do [ -s "$tmp/bench-started" ] && break; kill -0 "$inner" 2>/dev/null || break; sleep 0.1; done
    if [ ! -s "$tmp/bench-started" ]; then fail "$c" "no demo run within 30 s: $(tail -n 3 "$tmp/bench-stopped.out")"; continue; fi
    bench=$(cat "$tmp/bench-status.pid")
    runner=$(head -n 1 "$tmp/bench-started")
    # A kill comes once the bench watches the demo's run: a watcher of its (a child with
    # its command line) started after the run (a larger id), the one before it ended.
    if [ "${sig%:*}" = KILL ]; then
      for _ in $(seq 300); do
        python3 - "$bench" "$runner" <<'PY' && break
import os, sys
bench, runner = sys.argv[1], int(sys.argv[2])
def info(pid):
    with open(f"/proc/{pid}/stat") as f:
        ppid = f.read().rsplit(")", 1)[1].split()[1]
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return ppid, f.read()
try:
    me = info(bench)[1]
except (OSError, IndexError):
    sys.exit(0)  # the bench has ended
watchers = []
for d in os.listdir("/proc"):
    if d.isdigit():
        try:
            ppid, cmd = info(d)
        except (OSError, IndexError):
            continue
        if ppid == bench and cmd == me:
            watchers.append(int(d))
sys.exit(0 if watchers and min(watchers) > runner else 1)
PY
        sleep 0.1
      done
    fi
    kill -"${sig%:*}" "$bench"
    # The demo run is not let go: it would run on for a minute. The stop takes about a
    # second (the run ends on its SIGTERM after its 0.1 s pause, the watcher after its 0.2 s
    # one, killed at 10 s); 30 s leaves a loaded machine room and stays below the run's 60 s
    # time to end, which a stop that missed the run waits for.
    for _ in $(seq 300); do kill -0 "$inner" 2>/dev/null || break; sleep 0.1; done
    late=0
    if kill -0 "$inner" 2>/dev/null; then late=1; kill -KILL "$bench" "$inner" 2>/dev/null; fi
    wait "$inner" 2>/dev/null
    st=$(cat "$tmp/bench-status" 2>/dev/null)
    # After a kill its watcher ends the rest within a second or so (a loaded machine: 30 s).
    for _ in $(seq 300); do
      left=""
      for p in $(sed -nE 's/.*busy loops \(pids ([0-9 ]+)\).*/\1/p' "$tmp/bench-stopped.out"); do
        grep -qa 'while :; do :; done' "/proc/$p/cmdline" 2>/dev/null && left="$left loop $p"
      done
      kill -0 "$runner" 2>/dev/null && left="$left run-arm.sh $runner"
      [ -n "$left" ] && [ "${sig%:*}" = KILL ] || break
      sleep 0.1
    done
    loops_left "$tmp/bench-stopped.out" >/dev/null
    if [ "$late" = 1 ]; then fail "$c" "still running 30 s after SIG${sig%:*}"
    elif [ "${sig%:*}" != KILL ] && [ "$st" != "status ${sig#*:}" ]; then fail "$c" "it ended with ${st:-nothing}, not status ${sig#*:}"
    elif [ -n "$left" ]; then fail "$c" "left running: $left"
    elif [ "$(sed -n 2p "$tmp/bench-started")" != TERM ]; then fail "$c" "the demo's run-arm.sh got no SIGTERM"
    else ok "$c"; fi
    kill -KILL "$runner" 2>/dev/null
  done
}
bench_stop_rows

# --- arm-busy-bench.sh stopped just as it starts a program (a busy loop, its demo's
# run-arm.sh), between the start and its note of the program's id: that program is ended
# too, at once (the stop comes from the bench itself there: its note of the id is
# wrapped), and the bench ends with the stop's status. Such a stop ends within a second;
# the bound of 40 s leaves a loaded machine room and stays below the 60 s a stopped run has
# to end (QZV_ARM_BENCH_KILL_S) that a stop which missed the run would wait for (a missed
# loop: for ever, hence timeout's kill). A second stop (SIGTERM) that follows there is not
# the one carried out: the bench still ends with the first one's status.
bench_stop_at_start_rows() {
  local c what at also p left
  while IFS='|' read -r what at also; do
    c="arm-busy-bench.sh stopped (SIGHUP${also:+, then SIG$also}) as it starts $what"
    want "$c" || continue
    bench_checkout
    rm -f "$tmp/bench-started" "$tmp/bench-noted"
    cat >>"$co/scripts/lib/run-folder.sh" <<'EOF'
eval "noted_$(declare -f run_folder_note)"
# The bench's own programs, in the order started (its watchers are noted where started).
run_folder_note() {
  [ "${FUNCNAME[1]}" = run_folder_watch ] || bench_notes=$((${bench_notes:-0} + 1))
  if [ "${FUNCNAME[1]}" != run_folder_watch ] && [ "$bench_notes" = "$BENCH_STOP_AT" ]; then
    echo "$1" >"$BENCH_NOTED"
    # The run's stand-in takes a SIGTERM once its id is noted.
    [ "$BENCH_STOP_AT" = 1 ] || for _ in $(seq 300); do [ -s "$BENCH_STARTED" ] && break; sleep 0.1; done
    kill -HUP $$
    [ -z "$BENCH_STOP_THEN" ] || kill -"$BENCH_STOP_THEN" $$
  fi
  noted_run_folder_note "$@"
}
EOF
    rc=0
    timeout -k 5 40 env BUSY_LOOPS=1 DEMO_RUNS=1 MEASURE_S=0 BENCH_DIR="$tmp/bench" BENCH_GO="$tmp/never" \
      BENCH_STARTED="$tmp/bench-started" BENCH_NOTED="$tmp/bench-noted" BENCH_STOP_AT="$at" BENCH_STOP_THEN="$also" \
      bash "$co/scripts/arm-busy-bench.sh" --no-build >"$tmp/out" 2>"$tmp/err" &
    bg+=("$!")
    wait "$!" || rc=$?
    p=$(cat "$tmp/bench-noted" 2>/dev/null)
    left=
    [ -z "$p" ] || [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" != "$co" ] || { left=$p; kill -KILL "$p"; }
    if [ -z "$p" ]; then fail "$c" "no stop where the id is noted: $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$rc" != 129 ]; then fail "$c" "status $rc, not 129 (124, 137: still running after 40 s): $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ -n "$left" ]; then fail "$c" "$what left running"
    elif [ "$at" = 2 ] && [ "$(sed -n 2p "$tmp/bench-started")" != TERM ]; then fail "$c" "the demo's run-arm.sh got no SIGTERM"
    else ok "$c"; fi
  done <<'CASES'
a busy loop|1
its demo's run-arm.sh|2
a busy loop|1|TERM
CASES
}
bench_stop_at_start_rows

# --- arm-busy-bench.sh stopped while its demo's run-arm.sh ignores SIGTERM: that run is
# killed once its time to end is up (QZV_ARM_BENCH_KILL_S, 60 s by default; 3 s here),
# not before, and the bench ends with its status
bench_stubborn_row() {
  local c="arm-busy-bench.sh stopped while its run-arm.sh ignores SIGTERM: killed after its time to end"
  want "$c" || return 0
  bench_checkout
  rm -f "$tmp/bench-go" "$tmp/bench-started"
  : >"$tmp/bench-stubborn.out"  # emptied before the start, which is looked at (see group_stop_run)
  BUSY_LOOPS=1 DEMO_RUNS=1 MEASURE_S=0 BENCH_DIR=$tmp/bench BENCH_GO=$tmp/bench-go BENCH_STARTED=$tmp/bench-started \
    BENCH_TERM=ignore QZV_ARM_BENCH_KILL_S=3 bash "$co/scripts/arm-busy-bench.sh" --no-build >"$tmp/bench-stubborn.out" 2>&1 &
  local bench=$! runner t0 t1 took st=0 left
  bg+=("$bench")
  for _ in $(seq 300); do [ -s "$tmp/bench-started" ] && break; kill -0 "$bench" 2>/dev/null || break; sleep 0.1; done
  if [ ! -s "$tmp/bench-started" ]; then fail "$c" "no demo run within 30 s: $(tail -n 3 "$tmp/bench-stubborn.out")"; return 0; fi
  runner=$(head -n 1 "$tmp/bench-started")
  t0=$(date +%s%N)
  kill -TERM "$bench"
  for _ in $(seq 600); do kill -0 "$runner" 2>/dev/null || break; sleep 0.05; done
  t1=$(date +%s%N)
  took=$(( (t1 - t0) / 1000000 ))
  left=
  kill -0 "$runner" 2>/dev/null && left=1
  for _ in $(seq 300); do kill -0 "$bench" 2>/dev/null || break; sleep 0.1; done
  wait "$bench" 2>/dev/null || st=$?
  if [ -n "$left" ]; then fail "$c" "the run still runs 30 s after the bench's SIGTERM"; kill -KILL "$runner" "$bench" 2>/dev/null
  elif [ "$(sed -n 2p "$tmp/bench-started")" != TERM ]; then fail "$c" "the run got no SIGTERM first"
  elif [ "$took" -lt 3000 ]; then fail "$c" "killed $took ms after the SIGTERM, before its 3 s"
  elif [ "$st" != 143 ]; then fail "$c" "the bench ended with status $st, not 143: $(tail -n 3 "$tmp/bench-stubborn.out")"
  else ok "$c"; fi
  loops_left "$tmp/bench-stubborn.out" >/dev/null
}
bench_stubborn_row

# --- arm-busy-bench.sh's output folder: only what it made is replaced (a run folder only
# when run-arm.sh made it); a folder of the user's, or a run folder run-arm.sh did not make,
# is refused untouched (status 1) before any loop starts; the output of an earlier version
# (no mark, only what it makes) is taken
bench_dir_rows() {
  local c d setup want_rc want_text kept gone in_use_fd=
  while IFS='|' read -r c setup want_rc want_text kept gone; do
    c="arm-busy-bench.sh on $c"
    want "$c" || continue
    bench_checkout
    d=$tmp/bench-dir
    rm -rf "$d"
    mkdir -p "$d"
    case "$setup" in
      own) : >"$d/.qzv-arm-busy-bench"; mkdir -p "$d/demo-old" "$d/measure" "$d/demo-5"
        echo mine >"$d/demo-old/keep.txt"; echo mine >"$d/mine.txt"; : >"$d/measure/.qzv-run"; : >"$d/demo-5/.qzv-run"
        echo old >"$d/demo-5.out"; echo old >"$d/summary.txt" ;;
      user) echo mine >"$d/mine.txt" ;;
      user-measure) : >"$d/.qzv-arm-busy-bench"; mkdir -p "$d/measure"; echo mine >"$d/measure/mine.txt" ;;
      earlier) mkdir -p "$d/demo-1"; : >"$d/demo-1/.qzv-run"; echo old >"$d/demo-1.out"; echo old >"$d/summary.txt" ;;
      own-in-use)  # a run folder of a run-arm.sh running now (its lock held here)
        : >"$d/.qzv-arm-busy-bench"; mkdir -p "$d/demo-7"; : >"$d/demo-7/.qzv-run"; echo mine >"$d/demo-7/keep.txt"
        exec {in_use_fd}>>"$d/demo-7/.qzv-run"
        flock -n "$in_use_fd" ;;
    esac
    before=$(cd "$d" && find . | sort | md5sum)
    LIMIT=30 run_cmd env BUSY_LOOPS=1 DEMO_RUNS=2 MEASURE_S=1 BENCH_DIR="$d" bash "$co/scripts/arm-busy-bench.sh" --no-build
    local bad=""
    for f in $kept; do [ "$(cat "$d/$f" 2>/dev/null)" = mine ] || bad="$bad $f"; done
    for f in $gone; do [ ! -e "$d/$f" ] || bad="$bad $f(left)"; done
    if [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc: $(tail -n 2 "$tmp/out" "$tmp/err")"
    elif ! grep -qF -- "$want_text" "$tmp/out" "$tmp/err"; then fail "$c" "no \"$want_text\": $(tail -n 2 "$tmp/out" "$tmp/err")"
    elif [ -n "$bad" ]; then fail "$c" "not as wanted:$bad"
    elif [ "$want_rc" = 1 ] && [ "$(cd "$d" && find . | sort | md5sum)" != "$before" ]; then fail "$c" "the folder was changed"
    elif [ "$want_rc" = 1 ] && [ -s "$QZV_SELFTEST_LOG" ]; then fail "$c" "something started: $(head -n 2 "$QZV_SELFTEST_LOG")"
    elif [ "$want_rc" = 0 ] && grep -qx old "$d/summary.txt"; then fail "$c" "the summary was not written"
    else ok "$c"; fi
    [ -z "$in_use_fd" ] || exec {in_use_fd}>&-
    in_use_fd=
  done <<'CASES'
a folder it made, a user's files beside its own|own|0|arm-busy-bench: both figures met|demo-old/keep.txt mine.txt|demo-5 demo-5.out
a folder of the user's|user|1|holds mine.txt, which this script did not make|mine.txt|
its folder, the measurement's run folder the user's|user-measure|1|measure is not a run folder of run-arm.sh|measure/mine.txt|
an earlier version's output, without a mark|earlier|0|arm-busy-bench: both figures met||
a folder it made, with a run folder in use by a running run-arm.sh|own-in-use|0|arm-busy-bench: both figures met|demo-7/keep.txt|
CASES
}
bench_dir_rows

# --- the other scripts: --help and an unknown argument before anything starts
for script in deps.sh check-readme-paths.sh check-readme-paths-selftest.sh gtest-log-failures.sh gtest-log-failures-selftest.sh user-scripts-selftest.sh \
  arm-busy-bench.sh; do
  for arg in --help --bogus; do
    c="$script $arg"
    want "$c" || continue
    fresh_checkout
    cp "$src/scripts/deps.sh" "$co/scripts/"  # the real one, with the package tools' stand-ins
    rm -rf "$tmp/tmpdir"
    mkdir -p "$tmp/tmpdir"
    TMPDIR=$tmp/tmpdir LIMIT=30 run "$co/scripts/$script" "$arg"
    if [ "$arg" = --help ]; then
      if [ "$rc" != 0 ] || ! grep -q "^Usage: bash scripts/$script" "$tmp/out"; then
        fail "$c" "status $rc or no usage: $(head -n 3 "$tmp/out" "$tmp/err")"; continue
      fi
    elif [ "$rc" != 2 ]; then fail "$c" "status $rc, not 2"; continue
    elif ! grep -qF -- "unknown argument $arg" "$tmp/err" || ! grep -q "^Usage: " "$tmp/err"; then
      fail "$c" "the argument or the usage is not named: $(head -n 3 "$tmp/err")"; continue
    fi
    if [ -s "$QZV_SELFTEST_LOG" ] || [ -n "$(ls -A "$tmp/tmpdir")" ]; then
      fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG") $(ls "$tmp/tmpdir")"
    else ok "$c"; fi
  done
done

# --- the benchmark's busy loops end with it, by their ids: when a run-arm.sh of it cannot
# make its namespaces (status 77), and on SIGTERM (143); run-arm.sh is a stand-in here
for how in 77 143; do
  c="arm-busy-bench.sh ended with status $how: its busy loops end with it"
  want "$c" || continue
  fresh_checkout
  if [ "$how" = 77 ]; then printf '#!/usr/bin/env bash\necho "run-arm: SKIP: no namespaces here"\nexit 77\n' >"$co/scripts/run-arm.sh"
  else printf '#!/usr/bin/env bash\nsleep 2\nexit 1\n' >"$co/scripts/run-arm.sh"; fi
  : >"$tmp/bench.out"  # emptied before the start, which is looked at (see group_stop_run)
  BUSY_LOOPS=2 DEMO_RUNS=0 MEASURE_S=1 BENCH_DIR=$tmp/bench bash "$co/scripts/arm-busy-bench.sh" --no-build >"$tmp/bench.out" 2>&1 &
  bench=$!
  bg+=("$bench")
  for _ in $(seq 300); do
    grep -q "busy loops (pids" "$tmp/bench.out" && break
    kill -0 "$bench" 2>/dev/null || break
    sleep 0.1
  done
  loops=$(sed -n 's/.*busy loops (pids \([0-9 ]*\)).*/\1/p' "$tmp/bench.out")
  [ "$how" != 143 ] || kill -TERM "$bench"
  for _ in $(seq 600); do kill -0 "$bench" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$bench" 2>/dev/null
  rc=0
  wait "$bench" || rc=$?
  left=""
  for _ in $(seq 100); do
    left=$(for p in $loops; do kill -0 "$p" 2>/dev/null && echo "$p"; done)
    [ -n "$left" ] || break
    sleep 0.1
  done
  if [ -z "$loops" ]; then fail "$c" "no loops' ids shown: $(head -n 3 "$tmp/bench.out")"
  elif [ "$rc" != "$how" ]; then fail "$c" "status $rc: $(tail -n 3 "$tmp/bench.out")"
  elif [ -n "$left" ]; then fail "$c" "busy loops still run: $left"
  else ok "$c"; fi
  # shellcheck disable=SC2086
  kill -KILL $left 2>/dev/null
done

# --- run.sh checks what it is given before anything is installed, built or touched: a
# helmsman program that is not there (status 1 where nothing is built, 2 where
# HELMSMAN_BIN names none), a JOBS out of its range (2), a DEMO_PLAN that is not one of the
# plans the sample's plan list names (2, with their names); the run folder an earlier run
# left (its files, a user's file in it) stays as it was, and nothing is started
run_sh_refusals() {
  local c vars args want_rc want_err before
  while IFS='|' read -r c vars args want_rc want_err; do
    c="run.sh $c"
    want "$c" || continue
    fresh_checkout
    # The sample's plan list as the real sample has it: a list file naming the plan file.
    printf '<?xml version="1.0" ?>\n<plan_file>demoSquare.plan</plan_file>\n<plan_dir>user</plan_dir>\n' \
      >"$co/config/sample/specs/plans/plans.xml"
    mkdir -p "$co/config/sample/specs/plans/user"
    printf 'plan_name: "demoSquare"\nplan_log { enable_log: true time_interval: 10 max_duration: 120 }\n' \
      >"$co/config/sample/specs/plans/demoSquare.plan"
    # The run folder as an earlier run left it, with a user's file added.
    rm -rf "$tmp/earlier"
    RUN_DIR=$tmp/earlier run "$co/scripts/run.sh" --no-build
    if [ "$rc" != 0 ]; then fail "$c" "the earlier run failed: status $rc: $(tail -n 3 "$tmp/err")"; continue; fi
    echo "mine" >"$tmp/earlier/notes.txt"
    before=$(cd "$tmp/earlier" && find . -type f -exec md5sum {} + | sort | md5sum)
    # shellcheck disable=SC2086
    LIMIT=60 run_cmd env $vars RUN_DIR="$tmp/earlier" bash "$co/scripts/run.sh" $args
    if [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc: $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$(cd "$tmp/earlier" && find . -type f -exec md5sum {} + | sort | md5sum)" != "$before" ]; then
      fail "$c" "the run folder was changed: $(ls -A "$tmp/earlier" | paste -sd ' ' -)"
    elif [ -s "$QZV_SELFTEST_LOG" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
    elif grep -qF "Build finished" "$tmp/out"; then fail "$c" "a build is said to have finished: $(grep -F "Build finished" "$tmp/out")"
    elif ! grep -qF -- "$want_err" "$tmp/err"; then fail "$c" "no \"$want_err\": $(tail -n 3 "$tmp/out" "$tmp/err")"
    else ok "$c"; fi
  done <<'CASES'
--no-build with nothing built|HELMSMAN_BIN=|--no-build|1|is not built (run this script without --no-build to build it)
with HELMSMAN_BIN=/nonexistent|HELMSMAN_BIN=/nonexistent||2|HELMSMAN_BIN=/nonexistent is not a program
with HELMSMAN_BIN naming a file that is no program|HELMSMAN_BIN=/etc/passwd||2|HELMSMAN_BIN=/etc/passwd is not a program
--no-build with HELMSMAN_BIN=/nonexistent|HELMSMAN_BIN=/nonexistent|--no-build|2|HELMSMAN_BIN=/nonexistent is not a program
with JOBS=99999|JOBS=99999||2|JOBS must be a whole number from 1 to
with JOBS=0|JOBS=0||2|JOBS must be a whole number from 1 to
with JOBS=abc|JOBS=abc||2|JOBS must be a whole number from 1 to
with DEMO_PLAN=nosuch|DEMO_PLAN=nosuch||2|DEMO_PLAN=nosuch is not one of the sample's plans (demoSquare); nothing was touched
with DEMO_PLAN=nosuch --no-build|DEMO_PLAN=nosuch|--no-build|2|DEMO_PLAN=nosuch is not one of the sample's plans (demoSquare); nothing was touched
with DEMO_PLAN=demo (a part of a plan's name)|DEMO_PLAN=demo|--no-build|2|DEMO_PLAN=demo is not one of the sample's plans (demoSquare); nothing was touched
with DEMO_PLAN=demoSquar. (a pattern that matches a plan's name)|DEMO_PLAN=demoSquar.|--no-build|2|DEMO_PLAN=demoSquar. is not one of the sample's plans (demoSquare); nothing was touched
CASES
  # A build that made no helmsman program: said so, status 1 (the build's stand-in makes nothing).
  c="run.sh whose build made no helmsman program"
  if want "$c"; then
    fresh_checkout
    LIMIT=60 run_cmd env HELMSMAN_BIN= RUN_DIR="$tmp/no-program" bash "$co/scripts/run.sh"
    if [ "$rc" != 1 ]; then fail "$c" "status $rc, not 1: $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif ! grep -qF "helmsman/helmsman was not made by the build" "$tmp/err"; then fail "$c" "not said: $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif ! grep -q "^cmake --build" "$QZV_SELFTEST_LOG"; then fail "$c" "it did not build: $(cat "$QZV_SELFTEST_LOG")"
    else ok "$c"; fi
  fi
}
run_sh_refusals

# --- run.sh, run-arm.sh and arm-busy-bench.sh started with umask 000 (as from a root shell
# that has it): nothing the run made in its folder (the folder itself, the programs'
# output, the console's FIFO, the logs) is writable by others
umask_rows() {
  local c script made d writable
  while IFS='|' read -r script made; do
    c="$script under umask 000: nothing it makes is writable by others"
    want "$c" || continue
    if [ "$script" = arm-busy-bench.sh ]; then bench_checkout; else fresh_checkout; fi
    d=$tmp/umask-run
    rm -rf "$d"
    # shellcheck disable=SC2016  # expanded by that bash
    LIMIT=120 run_cmd env RUN_DIR="$d" BENCH_DIR="$d" BUSY_LOOPS=1 DEMO_RUNS=1 MEASURE_S=1 \
      bash -c 'umask 000; exec bash "$@"' umask "$co/scripts/$script" --no-build
    [ "$script" != arm-busy-bench.sh ] || loops_left "$tmp/out" >/dev/null
    writable=$(cd "$d" 2>/dev/null && find . ! -type l -perm -o+w | head -n 5 | paste -sd ' ' -)
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$rc" != 0 ]; then fail "$c" "status $rc: $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ ! -e "$d/$made" ]; then fail "$c" "no $made made"
    elif [ -n "$writable" ]; then fail "$c" "writable by others: $writable"
    else ok "$c"; fi
  done <<'CASES'
run.sh|helmsman.out
run-arm.sh|stagehand.out
arm-busy-bench.sh|summary.txt
CASES
}
umask_rows

# --- the sample's plan list worked out from its files (scripts/lib/demo-plan.sh): a plan
# file without a plan_name ends the list with status 1 and nothing (helmsman's own listing
# decides then), wherever it stands; it is not left out of a list of the others
for order in "a.plan user" "user a.plan"; do
  c="the sample's plan list with a plan file without a plan_name ($order)"
  want "$c" || continue
  rm -rf "$tmp/plan-list"
  mkdir -p "$tmp/plan-list/plans/user"
  list=""
  for e in $order; do
    case "$e" in *.plan) list+="<plan_file>$e</plan_file>" ;; *) list+="<plan_dir>$e</plan_dir>" ;; esac
  done
  printf '<?xml version="1.0" ?>\n%s\n' "$list" >"$tmp/plan-list/plans/plans.xml"
  printf 'plan_name: "demoSquare"\n' >"$tmp/plan-list/plans/a.plan"
  printf 'plan_desc: "no name"\n' >"$tmp/plan-list/plans/user/b.plan"
  got=$(bash -c 'source "$1/scripts/lib/demo-plan.sh"; demo_sample_plans "$2"' list "$src" "$tmp/plan-list")
  r=$?
  if [ "$r" != 1 ] || [ -n "$got" ]; then fail "$c" "status $r, not 1, listing \"$got\""
  else ok "$c"; fi
done

# --- run.sh stopped (Ctrl-C typed, SIGTERM) after its plan finished: while helmsman ends,
# the plan is said to have finished, and the stop after it; once helmsman has ended, while
# the script sums up the plan log (the summary made 5 s late), the plan log's line still
# comes, the plan finished; status 0 (the plan finished)
run_sh_stop_after_the_plan() {
  local c stop setting marker want_line not_line got
  while IFS='|' read -r c stop setting marker want_line not_line; do
    c="run.sh stopped ($stop) $c"
    want "$c" || continue
    fresh_checkout
    rm -rf "$tmp/after-plan"
    # shellcheck disable=SC2086
    run_cmd env PATH="$SLOW_PATH:$PATH" $setting RUN_DIR="$tmp/after-plan" python3 "$harness" terminal "$marker" \
      "$tmp/terminal.out" "$stop" -- bash "$co/scripts/run.sh" --no-build
    got=$(harness_status)
    if [ "$rc" != 0 ]; then fail "$c" "no \"$marker\" on the terminal: $(tail -n 3 "$tmp/out" "$tmp/terminal.out")"
    elif [ "$got" != "status 0" ]; then fail "$c" "it ended with $got, not status 0: $(tail -n 4 "$tmp/terminal.out")"
    elif grep -qF "did not finish" "$tmp/terminal.out"; then fail "$c" "the finished plan is said not to have finished: $(grep -F "did not finish" "$tmp/terminal.out")"
    elif ! grep -qF -- "$want_line" "$tmp/terminal.out"; then
      fail "$c" "no \"$want_line\": $(tail -n 3 "$tmp/terminal.out")"
    elif [ -n "$not_line" ] && grep -qF -- "$not_line" "$tmp/terminal.out"; then fail "$c" "\"$not_line\" said: $(grep -F -- "$not_line" "$tmp/terminal.out")"
    elif ! grep -qF "close robot demo program!" "$tmp/after-plan/helmsman.out"; then fail "$c" "helmsman did not end as on Ctrl-C"
    else ok "$c"; fi
  done <<'CASES'
while helmsman ends after the plan finished|ctrl-c|QZV_SELFTEST_SLOW_END=3|plan demoSquare finished|the plan finished; then helmsman was stopped by Ctrl-C during its end
while helmsman ends after the plan finished|term|QZV_SELFTEST_SLOW_END=3|plan demoSquare finished|the plan finished; then helmsman was stopped by SIGTERM during its end
while it sums up the plan log after helmsman's end|ctrl-c|QZV_SELFTEST_SLOW_SUMMARY=5|helmsman ended (status 0)|300 rows, arm time 0.010 to 3.000 s (it keeps the newest 120 s of a plan); the plan finished|during its end
while it sums up the plan log after helmsman's end|term|QZV_SELFTEST_SLOW_SUMMARY=5|helmsman ended (status 0)|300 rows, arm time 0.010 to 3.000 s (it keeps the newest 120 s of a plan); the plan finished|during its end
CASES
}
run_sh_stop_after_the_plan

# --- run.sh started with no terminal (setsid) and stopped (SIGTERM) while the package
# installation runs (the real deps.sh, with stand-ins for the package tools and sudo): the
# stop is said, the script ends with 143, and deps.sh and the package tool it started end
# with it (bounded)
run_sh_stop_during_the_installation() {
  local c="run.sh (no terminal) stopped (SIGTERM) while deps.sh installs" script rc1 late left p i
  want "$c" || return 0
  fresh_checkout
  cp "$src/scripts/deps.sh" "$co/scripts/"
  mkdir -p "$tmp/bin-apt"
  rm -f "$tmp/apt-pids" "$tmp/apt-pids.signal"
  cat >"$tmp/bin-apt/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$$ $PPID" >>"$QZV_SELFTEST_APT_PIDS"
sleep 600 &
trap 'echo TERM >>"$QZV_SELFTEST_APT_PIDS.signal"; kill $!; exit 143' TERM
wait
EOF
  printf '#!/usr/bin/env bash\nexec "$@"\n' >"$tmp/bin-apt/sudo"
  chmod +x "$tmp/bin-apt"/*
  : >"$tmp/deps-stop.out"  # emptied before the start, which is looked at (see group_stop_run)
  PATH=$tmp/bin-apt:$PATH QZV_SELFTEST_APT_PIDS=$tmp/apt-pids RUN_DIR=$tmp/deps-stop \
    setsid bash "$co/scripts/run.sh" </dev/null >"$tmp/deps-stop.out" 2>&1 &
  script=$!
  bg+=("$script")
  for _ in $(seq 600); do
    [ -s "$tmp/apt-pids" ] && break
    grep -qF "waiting for another package installation" "$tmp/deps-stop.out" && break
    kill -0 "$script" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$tmp/apt-pids" ]; then
    if grep -qF "waiting for another package installation" "$tmp/deps-stop.out"; then
      skip "$c" "the machine's package manager is busy"
    else fail "$c" "the package tool did not start within 60 s: $(tail -n 3 "$tmp/deps-stop.out")"; fi
    kill -KILL "$script" 2>/dev/null
    return 0
  fi
  kill -TERM "$script"
  late=1
  for _ in $(seq 600); do kill -0 "$script" 2>/dev/null || { late=0; break; }; sleep 0.1; done
  [ "$late" = 0 ] || kill -KILL "$script" 2>/dev/null
  rc1=0
  wait "$script" || rc1=$?
  # deps.sh and the package tool: ended with the script, or soon after (bounded).
  for i in $(seq 300); do
    left=$(for p in $(cat "$tmp/apt-pids"); do kill -0 "$p" 2>/dev/null && echo "$p"; done)
    [ -n "$left" ] || break
    sleep 0.1
  done
  if [ "$late" = 1 ]; then fail "$c" "still running 60 s after SIGTERM"
  elif [ "$rc1" != 143 ]; then fail "$c" "status $rc1, not 143: $(tail -n 3 "$tmp/deps-stop.out")"
  elif [ -n "$left" ]; then fail "$c" "still running 30 s after the script's end: $(ps -o pid=,args= -p "$(paste -sd, - <<<"$left")" 2>/dev/null)"
  elif ! grep -qF "stopping the package installation" "$tmp/deps-stop.out"; then fail "$c" "the stop is not said: $(tail -n 3 "$tmp/deps-stop.out")"
  elif [ "$(cat "$tmp/apt-pids.signal" 2>/dev/null)" != TERM ]; then fail "$c" "the package tool was not ended by SIGTERM"
  else ok "$c"; fi
  # shellcheck disable=SC2046
  kill -KILL $(cat "$tmp/apt-pids") 2>/dev/null
}
run_sh_stop_during_the_installation

# --- this self-test, stopped while it runs (Ctrl-C or SIGTERM to it alone), ends and
# removes its folder
for sig in INT TERM; do
  c="user-scripts-selftest.sh stopped (SIG$sig) while it runs"
  want "$c" || continue
  fresh_checkout
  rm -rf "$tmp/stopped"
  mkdir -p "$tmp/stopped"
  # Started as from a terminal (SIGINT not ignored, as it is for a job in the background),
  # on its first cases only.
  : >"$tmp/stopped.out"  # emptied before the start, which is looked at (see group_stop_run)
  TMPDIR=$tmp/stopped QZV_SELFTEST_ONLY="run folders, JOBS and arguments" python3 -c \
    'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp("bash", ["bash"] + sys.argv[1:])' \
    "$co/scripts/user-scripts-selftest.sh" >"$tmp/stopped.out" 2>&1 &
  inner=$!
  bg+=("$inner")
  for _ in $(seq 300); do
    compgen -G "$tmp/stopped/user-scripts.*/checkout" >/dev/null && break
    kill -0 "$inner" 2>/dev/null || break
    sleep 0.1
  done
  if ! compgen -G "$tmp/stopped/user-scripts.*/checkout" >/dev/null; then
    fail "$c" "it did not start within 30 s: $(tail -n 3 "$tmp/stopped.out")"
    continue
  fi
  kill -"$sig" "$inner"
  for _ in $(seq 200); do kill -0 "$inner" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$inner" 2>/dev/null; then fail "$c" "still running 20 s after SIG$sig"
  elif [ -n "$(ls -A "$tmp/stopped")" ]; then fail "$c" "it left $(ls "$tmp/stopped")"
  else ok "$c"; fi
done

# --- this self-test's own cleanup signals only its runs still running, and kills a
# leftover only while that id is still its own: in a private pid namespace the id of a
# run that has ended is given to a recorder (as to a program of a test running beside
# this one) before the cleanup functions of this self-test run, with a run still going
c="user-scripts-selftest.sh's cleanup: no signal to the id of an ended run"
if want "$c" && [ ${#PIDNS[@]} = 0 ]; then skip "$c" "no private pid namespace here"
elif want "$c"; then
  rm -rf "$tmp/cleanup-case"
  mkdir -p "$tmp/cleanup-case/tmp"
  # The cleanup functions as this self-test has them, on a folder of their own; the
  # first run has ended (waited for), the second still runs.
  cleanup_case="$(declare -f bg_running kill_ours cleanup)
tmp=\$1 bg=()
sleep 0 & bg+=(\"\$!\"); wait \"\$!\"
sleep 600 & bg+=(\"\$!\")
echo \"\${bg[*]}\" >\"\$2\"
for _ in \$(seq 1200); do [ -e \"\$3\" ] && break; sleep 0.05; done
kill_ours KILL \"\${bg[0]}\"
cleanup"
  cat >"$tmp/cleanup-case/driver.py" <<'EOF2'
import importlib.util, os, signal, sys, time
spec = importlib.util.spec_from_file_location("harness", sys.argv[1])
h = importlib.util.module_from_spec(spec)
spec.loader.exec_module(h)
record, pids, go = sys.argv[2:5]
if os.getpid() != 1:
    print("status 77: not in a private pid namespace"); sys.exit(0)
open(record, "w").close()
job = os.fork()
if job == 0:
    os.execvp("bash", ["bash", "-c", sys.argv[5], "bash", sys.argv[6], pids, go])
deadline = time.monotonic() + 60
while time.monotonic() < deadline and not (os.path.exists(pids) and open(pids).read().endswith("\n")):
    time.sleep(0.01)
ended, running = (int(p) for p in open(pids).read().split())
if not h.take_pid(ended, "run", record, seconds=120):
    os.kill(job, signal.SIGKILL); print("status 77"); sys.exit(0)
open(go, "w").close()
_, st = os.waitpid(job, 0)
print("cleanup " + h.status_text(st))
print("recorder " + ("alive" if h.alive(ended) else "gone"))
deadline = time.monotonic() + 30
while time.monotonic() < deadline and h.alive(running):
    time.sleep(0.05)
print("running " + ("alive" if h.alive(running) else "ended"))
for p in (ended, running):
    try:
        os.kill(p, signal.SIGKILL)
    except ProcessLookupError:
        pass
EOF2
  timeout 180 "${PIDNS[@]}" python3 "$tmp/cleanup-case/driver.py" "$harness" "$tmp/cleanup-case/record" \
    "$tmp/cleanup-case/pids" "$tmp/cleanup-case/go" "$cleanup_case" "$tmp/cleanup-case/tmp" >"$tmp/out" 2>&1
  if grep -q "status 77" "$tmp/out"; then skip "$c" "no private namespace here: $(tail -n 2 "$tmp/out")"
  elif [ -s "$tmp/cleanup-case/record" ]; then fail "$c" "the ended run's id was signalled: $(paste -sd ' ' "$tmp/cleanup-case/record")"
  elif ! grep -qx "cleanup status 0" "$tmp/out"; then fail "$c" "the cleanup did not end: $(tail -n 4 "$tmp/out")"
  elif ! grep -qx "recorder alive" "$tmp/out"; then fail "$c" "the ended run's id was killed as a leftover"
  elif ! grep -qx "running ended" "$tmp/out"; then fail "$c" "the run still running was not ended"
  elif [ -e "$tmp/cleanup-case/tmp" ]; then fail "$c" "its folder was not removed"
  else ok "$c"; fi
fi

# --- test.sh's stages: a failed test stage does not keep the later ones from running, a
# failed build stops the run; the last lines name every stage's outcome and time, and the
# status is 1 when any failed. Stand-ins in front of the others: a ctest whose run fails
# where its arguments match QZV_SELFTEST_CTEST_FAIL, with ctest's closing line, record
# of the failed tests and log; a cmake whose build fails with QZV_SELFTEST_BUILD_FAIL=1.
# The failed tests' lines kept for the end come before the stages' lines, in the stages'
# order: of the first failed test, its failure messages (its "CHECK FAILED" line, its
# GoogleTest failure block up to the next "[" line, its "FAILED" and "error:" lines: 40
# of its 5000) and its last 20 lines, none of a passed test whose name begins with its
# name; of the second, its own.
if want "test.sh stages"; then
mkdir -p "$tmp/stage-bin"
cat >"$tmp/stage-bin/ctest" <<'EOF2'
#!/usr/bin/env bash
echo "ctest $*" >>"$QZV_SELFTEST_LOG"
mkdir -p Testing/Temporary
if [ -n "${QZV_SELFTEST_CTEST_FAIL:-}" ] && [[ "$*" =~ $QZV_SELFTEST_CTEST_FAIL ]]; then
  printf '%s\n' 12:Suite.Fails 14:Other.Fails >Testing/Temporary/LastTestsFailed.log
  {
    printf '%s\n' "12/10 Testing: Suite.Fails" "Output:" "----------" "[ RUN      ] Suite.Fails" \
      "CHECK FAILED (stand-in): the reason ($*)" "stand_in.cpp:12: Failure" \
      "Expected equality of these values:" "    Which is: 41" "[  FAILED  ] Suite.Fails (5 ms)" \
      "the output after the failure"
    seq 5000 | sed 's/^/error: noise /'  # more than a pipe holds
    seq 25 | sed 's/^/output line /'
    printf '%s\n' "<end of output>" "13/10 Testing: Suite.FailsToo" "Output:" "----------" \
      "[       OK ] Suite.FailsToo, a test that passed" "<end of output>" \
      "14/10 Testing: Other.Fails" "Output:" "----------" "CHECK FAILED (stand-in): the other reason" "<end of output>"
  } >Testing/Temporary/LastTest.log
  printf '80%% tests passed, 2 tests failed out of 10\n'
  exit 8
fi
: >Testing/Temporary/LastTestsFailed.log
printf '100%% tests passed, 0 tests failed out of 10\n'
EOF2
cat >"$tmp/stage-bin/cmake" <<EOF2
#!/usr/bin/env bash
if [ "\${QZV_SELFTEST_BUILD_FAIL:-}" = 1 ] && [ "\${1:-}" = --build ]; then
  echo "cmake \$*" >>"\$QZV_SELFTEST_LOG"
  echo "error: a compile error"
  exit 1
fi
exec "$tmp/bin/cmake" "\$@"
EOF2
chmod +x "$tmp/stage-bin"/*
kept_lines() {  # <stage> <its ctest run's arguments>: the lines kept of its failed tests
  echo "[test] $1 stage: Suite.Fails failed; its failure messages, then the end of its output:"
  { printf '%s\n' "CHECK FAILED (stand-in): the reason ($2)" "stand_in.cpp:12: Failure" \
      "Expected equality of these values:" "    Which is: 41" "[  FAILED  ] Suite.Fails (5 ms)"
    seq 35 | sed 's/^/error: noise /'
    echo "..."
    seq 6 25 | sed 's/^/output line /'; } | sed 's/^/  | /'
  echo "[test] $1 stage: Other.Fails failed; its failure messages, then the end of its output:"
  printf '  | %s\n' "CHECK FAILED (stand-in): the other reason" "..." "CHECK FAILED (stand-in): the other reason"
}
# <case> <what fails: none|build|ctest|delayed|both|tsan> <the stages' lines expected at the end (| between)>
while IFS=';' read -r c what want_lines; do
  fresh_checkout
  ctest_fail="" build_fail=""
  case "$what" in
    build) build_fail=1 ;;
    ctest) ctest_fail='^--output-on-failure -j [0-9]+ -LE slow$' ;;  # the ctest stage's, not the delayed-jobs stage's
    delayed) ctest_fail='-L delayed_jobs' ;;
    both) ctest_fail='^--output-on-failure -j [0-9]+ -LE slow$|-L delayed_jobs' ;;
    tsan)
      last=$(tail -n 1 <<<"$THREADED")
      for d in "lib/$last" app/helmsman/operator; do
        printf '#!/usr/bin/env bash\necho "[ RUN      ] Pool.Fails"\nexit 1\n' >"$co/build-tsan/$d/${last}_test"
      done ;;
  esac
  PATH=$tmp/stage-bin:$PATH QZV_SELFTEST_CTEST_FAIL=$ctest_fail QZV_SELFTEST_BUILD_FAIL=$build_fail JOBS=2 \
    QZV_SANITIZE_RUNS=tsan run "$co/scripts/test.sh"
  want_rc=1
  [ "$what" = none ] && want_rc=0
  IFS='|' read -r -a wanted <<<"$want_lines"
  got=$(tail -n "${#wanted[@]}" "$tmp/out")
  bad=""
  i=0
  while IFS= read -r line; do
    [[ "$line" =~ ^${wanted[$i]}$ ]] || bad="$bad
  line $((i + 1)) from the end's ${#wanted[@]}: '$line' is not '${wanted[$i]}'"
    i=$((i + 1))
  done <<<"$got"
  ctests=$(grep -c '^ctest' "$QZV_SELFTEST_LOG")
  tsans=$(grep -c '^tsan' "$QZV_SELFTEST_LOG")
  want_ctests=2 want_tsans=$n_threaded
  [ "$what" = build ] && want_ctests=0 want_tsans=0
  [ "$what" = tsan ] && want_tsans=$((n_threaded - 1))  # the failed stand-in notes nothing
  args1=$(grep -m1 '^ctest ' "$QZV_SELFTEST_LOG" | sed 's/^ctest //') args2=$(grep '^ctest ' "$QZV_SELFTEST_LOG" | sed -n '2s/^ctest //p')
  kept=""
  case "$what" in
    ctest) kept=$(kept_lines ctest "$args1") ;;
    delayed) kept=$(kept_lines "delayed jobs" "$args2") ;;
    both) kept=$(kept_lines ctest "$args1"; kept_lines "delayed jobs" "$args2") ;;
  esac
  got_kept=""
  [ -z "$kept" ] || got_kept=$(tail -n $(($(wc -l <<<"$kept") + ${#wanted[@]})) "$tmp/out" | head -n "$(wc -l <<<"$kept")")
  if [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc: $(tail -n 6 "$tmp/out" "$tmp/err")"
  elif [ -n "$bad" ]; then fail "$c" "its last lines:$bad"
  elif [ "$ctests" != "$want_ctests" ] || [ "$tsans" != "$want_tsans" ]; then
    fail "$c" "$ctests ctest runs and $tsans ThreadSanitizer binaries, not $want_ctests and $want_tsans"
  elif [ "$got_kept" != "$kept" ]; then
    fail "$c" "the failed tests' lines before the stages' lines, not as kept: $(diff <(echo "$kept") <(echo "$got_kept") | head -n 8)"
  elif [ "$what" = ctest ] && ! grep -qE '^  \| CHECK FAILED \(stand-in\): the reason \(--output-on-failure -j [0-9]+ -LE slow\)$' "$tmp/out"; then
    fail "$c" "the failed test's own message is not among the lines at the end: $(tail -n 12 "$tmp/out")"
  elif [ "$what" = delayed ] && ! grep -qE '^  \| CHECK FAILED \(stand-in\): the reason \(.*-L delayed_jobs.*\)$' "$tmp/out"; then
    fail "$c" "the failed test's own message is not among the lines at the end: $(tail -n 12 "$tmp/out")"
  elif grep -Eq '^([A-Za-z]+: )?[0-9]+ passed, [0-9]+ failed' "$tmp/out"; then
    fail "$c" "a line 'N passed, N failed': $(grep -E '^([A-Za-z]+: )?[0-9]+ passed, [0-9]+ failed' "$tmp/out")"
  else ok "$c"; fi
done <<EOF2
test.sh with every stage passing;none;\[test\] build: passed \([0-9]+ s\)|\[test\] ctest: passed \([0-9]+ s\): 100% tests passed, 0 tests failed out of 10|\[test\] delayed jobs: passed \([0-9]+ s\): 100% tests passed, 0 tests failed out of 10|\[test\] ThreadSanitizer: passed \([0-9]+ s\)|\[test\] every stage passed
test.sh with the ctest stage failing: the later stages still run;ctest;\[test\] build: passed \([0-9]+ s\)|\[test\] ctest: FAILED \([0-9]+ s\): 80% tests passed, 2 tests failed out of 10: Suite.Fails Other.Fails; full log .*/build/Testing/Temporary/LastTest.log|\[test\] delayed jobs: passed \([0-9]+ s\): 100% tests passed, 0 tests failed out of 10|\[test\] ThreadSanitizer: passed \([0-9]+ s\)|\[test\] FAILED: ctest \(the stages' lines above\)
test.sh with the delayed-jobs stage failing;delayed;\[test\] build: passed \([0-9]+ s\)|\[test\] ctest: passed \([0-9]+ s\): 100% tests passed, 0 tests failed out of 10|\[test\] delayed jobs: FAILED \([0-9]+ s\): 80% tests passed, 2 tests failed out of 10: Suite.Fails Other.Fails|\[test\] ThreadSanitizer: passed \([0-9]+ s\)|\[test\] FAILED: delayed jobs \(the stages' lines above\)
test.sh with both the ctest and the delayed-jobs stage failing;both;\[test\] build: passed \([0-9]+ s\)|\[test\] ctest: FAILED \([0-9]+ s\): 80% tests passed, 2 tests failed out of 10: Suite.Fails Other.Fails; full log .*/build/Testing/Temporary/LastTest.log|\[test\] delayed jobs: FAILED \([0-9]+ s\): 80% tests passed, 2 tests failed out of 10: Suite.Fails Other.Fails|\[test\] ThreadSanitizer: passed \([0-9]+ s\)|\[test\] FAILED: ctest; delayed jobs \(the stages' lines above\)
test.sh with the ThreadSanitizer stage failing;tsan;\[test\] build: passed \([0-9]+ s\)|\[test\] ctest: passed \([0-9]+ s\): 100% tests passed, 0 tests failed out of 10|\[test\] delayed jobs: passed \([0-9]+ s\): 100% tests passed, 0 tests failed out of 10|\[test\] ThreadSanitizer: FAILED \([0-9]+ s\): ThreadSanitizer stage FAILED: 1 of [0-9]+ binaries: .*Pool.Fails.*|\[test\] FAILED: ThreadSanitizer \(the stages' lines above\)
test.sh with the build failing: no test stage runs;build;\[test\] build: FAILED \([0-9]+ s\): the build's output above; no test stage ran
EOF2
fi

# --- test.sh stopped while a stage runs (SIGTERM to it alone, Ctrl-C typed, the terminal
# closed): the stage ends with it, nothing of it left running (the build and its compile
# job, ctest and its test, the delayed-jobs stage's ctest and its test, the ThreadSanitizer
# binaries and theirs, the package installation and what it started), and the status is
# 143, 130 or 129; so for sanitize.sh and delayed-jobs.sh run by themselves. A stage that ignores SIGTERM is killed once its time to end is up
# (QZV_STAGE_END_S; 3 s here), and one of a stage that is a script of stages before that
# script is killed itself. Stand-ins that hang once their command line matches
# QZV_SELFTEST_HANG (QZV_SELFTEST_HANG_STUBBORN=1: their child ignores the stop), each
# noting itself and its child in QZV_SELFTEST_PIDS.
test_sh_stop_rows() {
  local c script stage stop setting want_st hang marker noted d l got left
  mkdir -p "$tmp/stop-bin"
  cat >"$tmp/stop-bin/hang" <<EOF2
#!/usr/bin/env bash
name=\$(basename "\$0")
if [ -n "\${QZV_SELFTEST_HANG:-}" ] && [[ "\$name \$*" =~ \$QZV_SELFTEST_HANG ]]; then
  if [ "\${QZV_SELFTEST_HANG_STUBBORN:-}" = 1 ]; then bash -c "trap '' INT TERM HUP; exec sleep 600" & else sleep 600 & fi
  child=\$!
  trap 'kill "\$child" 2>/dev/null; exit 143' TERM  # as deps.sh ends what it started
  # A stage's programs take Ctrl-C as from a terminal (SIGINT not ignored).
  ign=\$(awk '/^SigIgn:/ { print \$2 }' /proc/\$\$/status)
  (( (0x\$ign & 2) == 0 )) || echo "\$name ignores SIGINT" >>"\$QZV_SELFTEST_PIDS.sigint"
  printf '%s\n' "\$name-\$\$ \$\$" "\$name-\$\$-child \$child" >>"\$QZV_SELFTEST_PIDS"
  echo "stand-in \$name runs"
  wait
  exit 1
fi
exec "$tmp/bin/\$name" "\$@"
EOF2
  chmod +x "$tmp/stop-bin/hang"
  cp "$tmp/stop-bin/hang" "$tmp/stop-bin/ctest"
  cp "$tmp/stop-bin/hang" "$tmp/stop-bin/cmake"
  while IFS='|' read -r script c stage stop setting want_st; do
    c="$script stopped ($stop) during $c"
    want "$c" || continue
    fresh_checkout
    rm -f "$tmp/stop-pids" "$tmp/stop-pids.sigint"
    case "$stage" in
      build) hang='^cmake --build' marker="stand-in cmake runs" noted=cmake ;;
      ctest) hang='^ctest --output-on-failure -j [0-9]+ -LE slow$' marker="stand-in ctest runs" noted=ctest ;;
      delayed) hang='^ctest .*-L delayed_jobs' marker="stand-in ctest runs" noted=ctest ;;
      asan-ctest) hang='^ctest --test-dir build-asan' marker="stand-in ctest runs" noted=ctest ;;
      tsan)
        hang='^Qzv[A-Za-z]*_test' marker="[sanitize] ThreadSanitizer build took" noted='Qzv[A-Za-z]*_test'
        for l in $THREADED; do
          for d in "lib/$l" app/helmsman/operator; do cp "$tmp/stop-bin/hang" "$co/build-tsan/$d/${l}_test"; done
        done ;;
      deps)
        hang='^deps.sh' marker="stand-in deps.sh runs" noted=deps.sh
        cp "$tmp/stop-bin/hang" "$co/scripts/deps.sh" ;;
    esac
    # shellcheck disable=SC2086
    LIMIT=120 run_cmd env PATH="$tmp/stop-bin:$PATH" QZV_SELFTEST_HANG="$hang" QZV_SELFTEST_PIDS="$tmp/stop-pids" JOBS=2 \
      QZV_SANITIZE_RUNS=tsan $setting python3 "$harness" terminal "$marker" "$tmp/terminal.out" "$stop" -- bash "$co/scripts/"$script
    got=$(harness_status)
    left=$(grep '^left ' "$tmp/out" | paste -sd ' ' -)
    if [ "$rc" != 0 ]; then fail "$c" "no \"$marker\" on the terminal: $(tail -n 3 "$tmp/out" "$tmp/terminal.out")"
    elif ! grep -qE "^$noted-[0-9]+ " "$tmp/stop-pids" 2>/dev/null; then
      fail "$c" "the stage's stand-in had not started at the stop"
    elif [ -n "$left" ]; then fail "$c" "still running after its end: $left"
    elif [ -s "$tmp/stop-pids.sigint" ]; then fail "$c" "$(head -n 1 "$tmp/stop-pids.sigint")"
    elif [ "$got" != "$want_st" ]; then fail "$c" "it ended with $got, not $want_st: $(tail -n 3 "$tmp/terminal.out")"
    else ok "$c"; fi
    # shellcheck disable=SC2046  # the ids, one a word
    kill_ours KILL $(awk '{ print $2 }' "$tmp/stop-pids" 2>/dev/null)
  done <<'CASES'
test.sh|the ctest stage|ctest|term||status 143
test.sh|the ctest stage|ctest|ctrl-c||status 130
test.sh|the ctest stage|ctest|hangup||status 129
test.sh|the ctest stage, its test ignoring SIGTERM|ctest|term|QZV_SELFTEST_HANG_STUBBORN=1 QZV_STAGE_END_S=3|status 143
test.sh|the ctest stage, given the longest time to end (QZV_STAGE_END_S=600)|ctest|term|QZV_STAGE_END_S=600|status 143
test.sh|the build|build|term||status 143
test.sh|the delayed-jobs stage|delayed|term||status 143
test.sh|the delayed-jobs stage, its test ignoring SIGTERM|delayed|term|QZV_SELFTEST_HANG_STUBBORN=1 QZV_STAGE_END_S=4|status 143
test.sh|the ThreadSanitizer stage|tsan|term||status 143
test.sh|the package installation|deps|term||status 143
delayed-jobs.sh --no-build|its ctest run|delayed|term||status 143
delayed-jobs.sh|its build|build|term||status 143
sanitize.sh tsan|its ThreadSanitizer binaries|tsan|term||status 143
sanitize.sh tsan|its build|build|term||status 143
sanitize.sh asan|its ctest run|asan-ctest|term||status 143
CASES
}
test_sh_stop_rows

# --- arm-busy-bench.sh's output folder where another user could change it: refused (status
# 1) before anything is made, written or started (their /tmp as it was, the root-only files
# their links name untouched); a folder of the caller's own under the sticky /tmp is
# taken. As the run folder rows: in a private mount namespace with a /tmp of its own, the
# other user being uid 65534 (setpriv), this self-test's folder reached as /run/selftest.
bench_dir_trust_rows() {
  local c setup status why st bad
  while IFS='|' read -r setup status why; do
    c="arm-busy-bench.sh on an output folder: $setup"
    want "$c" || continue
    if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! unshare --mount true 2>/dev/null; then
      skip "$c" "needs root, setpriv and a private mount namespace"; continue
    fi
    bench_checkout
    rm -rf "$tmp/bd"
    mkdir -m 700 "$tmp/bd"
    echo "root only" >"$tmp/bd/secret"
    echo "root only" >"$tmp/bd/secret2"
    chmod 600 "$tmp/bd/secret" "$tmp/bd/secret2"
    LIMIT=90 run_cmd unshare --mount bash -c '
      setup=$1
      { mount --make-rprivate / && mount -t tmpfs -o mode=755 tmpfs /run && mkdir /run/selftest &&
        mount --bind "$2" /run/selftest && mount -t tmpfs -o mode=1777 tmpfs /tmp; } 2>/dev/null ||
        { echo "SKIP: no private /run and /tmp"; exit 77; }
      s=/run/selftest
      export PATH=$s/bin:$PATH QZV_SELFTEST_LOG=$s/started.log
      nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
      dir=/tmp/bench
      case "$setup" in
        "theirs, holding links of theirs at its mark and summary.txt to root-only files")
          nobody sh -c "mkdir -m 777 /tmp/bench && ln -s $s/bd/secret /tmp/bench/.qzv-arm-busy-bench &&
            ln -s $s/bd/secret2 /tmp/bench/summary.txt" ;;
        "theirs (mode 755), empty") nobody mkdir -m 755 /tmp/bench ;;
        "under a folder of theirs (mode 755)") nobody mkdir -m 755 /tmp/theirs; dir=/tmp/theirs/bench ;;
        "reached through a link of theirs") mkdir -m 755 /tmp/mine; nobody ln -s /tmp/mine /tmp/link; dir=/tmp/link/bench ;;
        "the caller'"'"'s own, mode 777") mkdir -m 777 /tmp/bench ;;
        "the caller'"'"'s own, its mark a link to a root-only file")
          mkdir -m 755 /tmp/bench; ln -s "$s/bd/secret" /tmp/bench/.qzv-arm-busy-bench ;;
        "the caller'"'"'s own, with its mark, its summary.txt a link to a root-only file")
          mkdir -m 755 /tmp/bench; : >/tmp/bench/.qzv-arm-busy-bench; ln -s "$s/bd/secret2" /tmp/bench/summary.txt ;;
        "the caller'"'"'s own, with its mark, a demo run'"'"'s log a link to a root-only file")
          mkdir -m 755 /tmp/bench; : >/tmp/bench/.qzv-arm-busy-bench; ln -s "$s/bd/secret2" /tmp/bench/demo-1.out ;;
        "the caller'"'"'s own, with its mark, its measurement'"'"'s log a link to a root-only file, measuring")
          mkdir -m 755 /tmp/bench; : >/tmp/bench/.qzv-arm-busy-bench; ln -s "$s/bd/secret2" /tmp/bench/measure.out; measure=1 ;;
        "the caller'"'"'s own, with its mark, its summary.txt a FIFO")
          mkdir -m 755 /tmp/bench; : >/tmp/bench/.qzv-arm-busy-bench; mkfifo /tmp/bench/summary.txt ;;
        "a path with a newline") dir=/tmp/bench$'"'"'\n'"'"'run ;;
        "the caller'"'"'s own, new, under the sticky /tmp") mkdir -m 755 /tmp/mine; dir=/tmp/mine/bench ;;
      esac
      tree() { find /tmp \( -type d -printf "%p %y %u %m\n" -o -printf "%p %y %u %m %s %l\n" \) | sort | md5sum; }
      before=$(tree)
      rc=0
      BENCH_DIR=$dir BUSY_LOOPS=1 DEMO_RUNS=1 MEASURE_S=${measure:-0} timeout 60 bash "$s/checkout/scripts/arm-busy-bench.sh" --no-build \
        >"$s/bd/run.out" 2>"$s/bd/run.err" || rc=$?
      echo "status $rc"
      [ "$(tree)" = "$before" ] && echo "tmp as it was"
      grep -qs "1 of 1 runs" "$dir/summary.txt" && echo "summary"
      exit 0' - "$setup" "$tmp"
    st=$(grep -E '^status [0-9]+$' "$tmp/out" | tail -n 1)
    bad=""
    [ "$(cat "$tmp/bd/secret" "$tmp/bd/secret2")" = "root only
root only" ] || bad="$bad, a root-only file was written: $(head -c 80 "$tmp/bd/secret" "$tmp/bd/secret2")"
    if [ "$status" = 0 ]; then
      grep -qx "summary" "$tmp/out" || bad="$bad, no summary in the folder"
    else
      grep -qx "tmp as it was" "$tmp/out" || bad="$bad, /tmp was changed"
      grep -qF -- "$why" "$tmp/bd/run.err" || bad="$bad, not named ($why): $(head -c 300 "$tmp/bd/run.err")"
      [ ! -s "$QZV_SELFTEST_LOG" ] || bad="$bad, something started: $(head -n 1 "$QZV_SELFTEST_LOG")"
    fi
    loops_left "$tmp/bd/run.out" >/dev/null
    if grep -q "SKIP" "$tmp/out"; then skip "$c" "no private namespace here"
    elif [ "$st" != "status $status" ]; then fail "$c" "${st:-no status}, not $status: $(tail -n 2 "$tmp/bd/run.err" 2>/dev/null)"
    elif [ -n "$bad" ]; then fail "$c" "${bad#, }"
    else ok "$c"; fi
  done <<'CASES'
theirs, holding links of theirs at its mark and summary.txt to root-only files|1|: /tmp/bench belongs to another user (uid 65534)
theirs (mode 755), empty|1|the output folder /tmp/bench: /tmp/bench belongs to another user (uid 65534)
under a folder of theirs (mode 755)|1|: /tmp/theirs belongs to another user (uid 65534)
reached through a link of theirs|1|is reached through the link /tmp/link, which belongs to another user (uid 65534)
the caller's own, mode 777|1|: /tmp/bench may be changed by other users (mode 777)
the caller's own, its mark a link to a root-only file|1|/tmp/bench/.qzv-arm-busy-bench is not a plain file
the caller's own, with its mark, its summary.txt a link to a root-only file|1|/tmp/bench/summary.txt is not a plain file
the caller's own, with its mark, a demo run's log a link to a root-only file|1|/tmp/bench/demo-1.out is not a plain file
the caller's own, with its mark, its measurement's log a link to a root-only file, measuring|1|/tmp/bench/measure.out is not a plain file
the caller's own, with its mark, its summary.txt a FIFO|1|/tmp/bench/summary.txt is not a plain file
a path with a newline|1|holds a control character
the caller's own, new, under the sticky /tmp|0|
CASES
}
bench_dir_trust_rows

# --- the run folder's bound counts bytes, whatever the caller's locale: a RUN_DIR of
# two-byte characters, under 490 characters but over 490 bytes, is refused under
# LANG=C.UTF-8 (status 2) before anything is made or started
run_folder_bytes_rows() {
  local c script p part
  for script in run.sh run-arm.sh; do
    c="$script on a RUN_DIR of two-byte characters too long in bytes, under LANG=C.UTF-8"
    want "$c" || continue
    if ! LC_ALL=C.UTF-8 bash -c '[ "${#1}" = 1 ]' - "é" 2>/dev/null; then skip "$c" "no C.UTF-8 locale here"; continue; fi
    fresh_checkout
    part=$(printf 'é%.0s' $(seq 100))  # 200 bytes, 100 characters
    p=$tmp/bytes/$part/$part/$part/$part  # 800 bytes and more, under 420 characters
    LIMIT=60 run_cmd env -u LC_ALL LANG=C.UTF-8 RUN_DIR="$p" bash "$co/scripts/$script" --no-build
    if [ "$rc" != 2 ] || ! grep -qF "is too long for helmsman" "$tmp/err"; then
      fail "$c" "status $rc, not 2: $(tail -n 2 "$tmp/err")"
    elif [ -e "$tmp/bytes" ] || [ -s "$QZV_SELFTEST_LOG" ]; then fail "$c" "something was made or started"
    else ok "$c"; fi
    rm -rf "$tmp/bytes"
  done
}
run_folder_bytes_rows

# --- run.sh gives helmsman a private /tmp: another user's plain file at the run's IPC
# path in the machine's /tmp (uid 65534, through setpriv, in a private mount namespace
# with a /tmp of its own) neither keeps the demo from starting nor is touched
run_sh_private_tmp_row() {
  local c="run.sh with another user's file at its IPC path in /tmp: the demo runs"
  want "$c" || return 0
  if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! unshare --mount true 2>/dev/null; then
    skip "$c" "needs root, setpriv and a private mount namespace"; return 0
  fi
  fresh_checkout
  LIMIT=90 run_cmd unshare --mount bash -c '
    { mount --make-rprivate / && mount -t tmpfs -o mode=755 tmpfs /run && mkdir /run/selftest &&
      mount --bind "$1" /run/selftest && mount -t tmpfs -o mode=1777 tmpfs /tmp; } 2>/dev/null ||
      { echo "SKIP: no private /run and /tmp"; exit 77; }
    s=/run/selftest
    export PATH=$s/bin:$PATH HELMSMAN_BIN=$s/bin/helmsman QZV_SELFTEST_LOG=$s/started.log QZV_SELFTEST_BIND=1
    mkdir -m 755 /tmp/mine
    ipc=/tmp/pipeline.run-$(echo /tmp/mine/run | md5sum | cut -c1-8).sample.Loghelmsman
    setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "echo theirs >$ipc"
    rc=0
    RUN_DIR=/tmp/mine/run timeout 60 bash "$s/checkout/scripts/run.sh" --no-build >"$s/ptmp.out" 2>"$s/ptmp.err" || rc=$?
    echo "status $rc"
    [ "$(stat -c %u "$ipc")" = 65534 ] && [ "$(cat "$ipc")" = theirs ] && echo "their file as it was"
    ls /tmp/mine/run/demoSquare_*.csv >/dev/null 2>&1 && echo "plan log"
    exit 0' - "$tmp"
  if grep -q "SKIP" "$tmp/out" "$tmp/ptmp.err" 2>/dev/null; then skip "$c" "no private namespace here"
  elif ! grep -qx "status 0" "$tmp/out"; then
    fail "$c" "$(grep -m1 '^status' "$tmp/out"), not status 0: $(grep -h -m2 "failed\|cannot bind" "$tmp/ptmp.err" "$tmp/ptmp.out" | paste -sd '|' -)"
  elif ! grep -qx "plan log" "$tmp/out"; then fail "$c" "no plan log"
  elif ! grep -qx "their file as it was" "$tmp/out"; then fail "$c" "their file was changed"
  else ok "$c"; fi
}
run_sh_private_tmp_row

# --- a signal to a program the script has just started in the background waits until the
# program takes it itself: until its exec the process is the script's copy, which catches
# the signals the script traps and, when one comes before it resets them, drops it (bash
# 5.2 under load, about one start in ten beside busy loops). Here the copy is a process
# with the script's own command line that catches SIGTERM and lets it go, then runs a busy
# loop that ends on SIGTERM (by its trap, or before it is set); a SIGTERM sent to the copy
# would leave the loop running.
signal_after_exec_row() {
  local c="a program just started is signalled once it runs, not while it is the script's copy"
  want "$c" || return 0
  fresh_checkout
  rm -f "$tmp/copy-go" "$tmp/copy-go.dropped" "$tmp/copy-go.ready"
  cat >"$tmp/copy.sh" <<'EOF'
co=$1 go=$2
source "$co/scripts/lib/run-folder.sh"
trap 'echo stopped' TERM
run_folder_starting
# The copy: the script's command line; it runs the program once told to (after 1 s).
{
  trap 'echo dropped >>"$go.dropped"' TERM
  : >"$go.ready"
  while [ ! -e "$go" ]; do sleep 0.05; done
  exec bash -c 'trap "exit 0" TERM; while :; do :; done' the-program
} &
p=$!
run_folder_started "$p"
while [ ! -e "$go.ready" ]; do sleep 0.05; done
{ sleep 1; : >"$go"; } &
run_folder_signal TERM "$p"
for _ in $(seq 100); do run_folder_start_of "$p" t; [ -n "$t" ] || break; sleep 0.1; done
if [ -n "$t" ]; then echo "still running"; kill -KILL "$p"; fi
wait "$p"
echo "status $?"
EOF
  LIMIT=60 run_cmd bash "$tmp/copy.sh" "$co" "$tmp/copy-go"
  if grep -qx "still running" "$tmp/out"; then fail "$c" "the signal went to the copy$(sed 's/^/, /' "$tmp/copy-go.dropped" 2>/dev/null): the program ran on"
  elif ! grep -qxE "status (0|143)" "$tmp/out"; then fail "$c" "the program did not end on its SIGTERM: $(tail -n 2 "$tmp/out" "$tmp/err")"
  else ok "$c"; fi
}
signal_after_exec_row

# --- a stop's trap that runs during a read given an IFS of its own (`IFS= read`, as the
# script's loops over a log's lines do) runs with that IFS: the stop still finds the
# processes it ends, here the watcher (run_folder_unwatch ends it, SIGKILL after a bound).
# The read waits on a pipe until the trap has run; the signal comes once the script waits
# in it.
stop_during_read_row() {
  local c="a stop that comes during a read with an IFS of its own ends the watcher"
  want "$c" || return 0
  fresh_checkout
  cat >"$tmp/in-read.sh" <<'EOF'
co=$1
source "$co/scripts/lib/run-folder.sh"
bash -c 'trap "exit 0" TERM; while :; do sleep 0.05; done' the-program &
p=$!
run_folder_note "$p"
run_folder_watch "$p"
w=$RUN_WATCHER
on_stop() {
  run_folder_end "$w" 5
  # (Looked at with the usual IFS: the look is the test's, not the stop's.)
  local IFS=$' \t\n'
  run_folder_start_of "$w" t
  if [ -n "$t" ]; then echo "watcher still running"; kill -KILL "$w"; fi
  wait "$w" 2>/dev/null
  kill -TERM "$p"
  wait "$p"
  echo "stopped"
  exit 0
}
trap on_stop TERM
me=$$
{
  for _ in $(seq 600); do [[ "$(cat "/proc/$me/wchan" 2>/dev/null)" == *pipe_read* ]] && break; sleep 0.05; done
  kill -TERM "$me"
} &
IFS= read -r l < <(sleep 30)
echo "read ended: $l"
EOF
  LIMIT=60 run_cmd bash "$tmp/in-read.sh" "$co"
  if grep -qx "watcher still running" "$tmp/out"; then fail "$c" "the watcher was not signalled: the stop took it for gone"
  elif ! grep -qx "stopped" "$tmp/out"; then fail "$c" "the stop did not run to its end (status $rc): $(tail -n 2 "$tmp/out" "$tmp/err")"
  else ok "$c"; fi
}
stop_during_read_row

# --- run-arm.sh and run.sh stopped as a service manager, timeout or kill -- -<group> stops
# them: the signal goes to the script's whole process group at once (the script started
# with setsid, no terminal, from the background of a script: SIGINT ignored at its start),
# once or twice (the second 0.5 s after the first, while helmsman takes 1 s to end): the
# stop is carried out and told once. The stand-in helmsman takes SIGINT too, as helmsman
# does, whatever it was started with. A script killed during such a stop has it carried
# out to its end all the same, and told once.
# group_stop_run <file> <text> <signal> <times> <command>...: the command in a session of
# its own; once the file shows the text, the signal to its group; its status in rc (124:
# still running 90 s after the stop, then killed), whether the text came in group_marked.
group_stop_run() {
  local file=$1 text=$2 sig=$3 times=$4 pg i
  shift 4
  : >"$QZV_SELFTEST_LOG"
  # Emptied here, before the start: the background start opens (and empties) them only
  # once it runs, and a look at the file before that, on a busy machine, found the last
  # row's text and signalled a run that had not begun (or a group not made yet: lost).
  : >"$tmp/out"
  : >"$tmp/err"
  # Started in the background of this script, it starts with SIGINT ignored, as a
  # launcher's command often does.
  setsid "$@" </dev/null >"$tmp/out" 2>"$tmp/err" &
  pg=$!
  bg+=("$pg")
  group_marked=0
  for i in $(seq 600); do
    grep -qF -- "$text" "$file" 2>/dev/null && { group_marked=1; break; }
    [[ " $(jobs -rp | tr '\n' ' ') " == *" $pg "* ]] || break
    sleep 0.1
  done
  case "$sig" in *-script) kill -"${sig%-script}" "$pg" 2>/dev/null ;; *) kill -"$sig" -- -"$pg" 2>/dev/null ;; esac
  if [ "$sig" = KILL-script ]; then
    # What it started ends by itself: bounded (the stop takes seconds; the plan would run on for a minute).
    { wait "$pg"; } 2>/dev/null
    rc=$?
    for i in $(seq 300); do [ -n "$(ours_left)" ] || break; sleep 0.1; done
    return
  fi
  if [ "$times" = twice ]; then sleep 0.5; kill -"$sig" -- -"$pg" 2>/dev/null; fi
  if [ "$times" = then-killed ]; then
    # The script killed once it began the stop: what it started ends the stop by itself.
    for i in $(seq 300); do grep -qF "stopping helmsman and stagehand" "$tmp/out" && break; sleep 0.1; done
    kill -KILL "$pg" 2>/dev/null
    { wait "$pg"; } 2>/dev/null
    rc=$?
    for i in $(seq 600); do [ -n "$(ours_left)" ] || break; sleep 0.1; done
    return
  fi
  for i in $(seq 900); do
    [[ " $(jobs -rp | tr '\n' ' ') " == *" $pg "* ]] || break
    sleep 0.1
  done
  if [[ " $(jobs -rp | tr '\n' ' ') " == *" $pg "* ]]; then kill -KILL -- -"$pg" 2>/dev/null; wait "$pg"; rc=124; return; fi
  rc=0
  wait "$pg" || rc=$?
}
# The processes of the copy's scripts and stand-ins still running: none after a script's end.
# Inside run-arm.sh's private /tmp they name this folder under /tmp/host (the programs and
# the spinners that keep their CPUs awake).
ours_left() {
  local d cmd inside=$tmp/bin/
  case "$tmp" in /tmp/*) inside=/tmp/host${tmp#/tmp}/ ;; esac
  for d in /proc/[0-9]*; do
    cmd=$({ tr '\0' ' ' <"$d/cmdline"; } 2>/dev/null) || continue
    [[ "$cmd" == *"$co/scripts/"* || "$cmd" == *"$tmp/bin/"* || "$cmd" == *"$inside"* ]] && echo "${d#/proc/}"
  done
}
group_stop_rows() {
  local c when sig times name setting text want_lines l bad left want_rc
  for when in "before the arm's commands began" "during the move"; do
    for sig in TERM INT HUP; do
      for times in once twice then-killed; do
        [ "$times" != then-killed ] || { [ "$sig" = TERM ] && [ "$when" = "during the move" ]; } || continue
        case "$sig" in TERM) name=SIGTERM ;; INT) name=Ctrl-C ;; HUP) name="a closed terminal" ;; esac
        c="run-arm.sh, its process group stopped (SIG$sig, $times) $when: both programs ended the normal way, status 0"
        [ "$times" != then-killed ] || c="run-arm.sh, its process group stopped (SIG$sig) $when, then the script killed: both programs ended the normal way, told once"
        want "$c" || continue
        fresh_checkout
        : >"$tmp/pids"
        rm -rf "$tmp/group-stop"
        setting=(QZV_SELFTEST_RELEASE="$tmp/never" QZV_SELFTEST_PIDS="$tmp/pids" RUN_DIR="$tmp/group-stop" QZV_SELFTEST_SLOW_END=1)
        if [ "$when" = "during the move" ]; then
          text="plan: "
          want_lines="  helmsman ended (status 0;;  stagehand ended (status 0;;both programs ended;;  stagehand: [COMM] brakes engaged;;the plan did not finish: stopped by $name"
        else
          setting+=(QZV_SELFTEST_COMMANDS=never)
          text="  helmsman: from NULL to Hold"
          want_lines="  helmsman ended (status 0;;the stop came before the arm's commands began;;both programs ended"
        fi
        # Its CPUs pinned and kept from idling, as by default.
        mkdir -p "$tmp/group-locks"
        group_stop_run "$tmp/out" "$text" "$sig" "$times" env -u ARM_CPUS QZV_RUN_ARM_LOCKS="$tmp/group-locks" "${setting[@]}" \
          bash "$co/scripts/run-arm.sh" --no-build
        bad=
        while IFS= read -r l; do
          [ -z "$l" ] || grep -qF -- "$l" "$tmp/out" || { bad=$l; break; }
        done <<<"${want_lines//;;/$'\n'}"
        left=$(ours_left | paste -sd ' ' -)
        want_rc=0
        [ "$times" != then-killed ] || want_rc=137
        if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
        elif [ "$group_marked" = 0 ]; then fail "$c" "no \"$text\" (status $rc): $(tail -n 3 "$tmp/out" "$tmp/err")"
        elif [ "$rc" != "$want_rc" ]; then fail "$c" "status $rc, not $want_rc (124: still running 90 s after the stop): $(tail -n 4 "$tmp/out" "$tmp/err")"
        elif [ "$(grep -c "^stopping helmsman and stagehand" "$tmp/out")" != 1 ]; then
          fail "$c" "the stop was not told once: $(grep "^stopping" "$tmp/out" | paste -sd '|' -)"
        elif grep -qF "run-arm failed" "$tmp/out" "$tmp/err"; then fail "$c" "$(grep -hF "run-arm failed" "$tmp/out" "$tmp/err" | head -n 1)"
        elif [ -n "$bad" ]; then fail "$c" "no \"$bad\": $(tail -n 4 "$tmp/out")"
        elif ! grep -qF "close robot demo program!" "$tmp/group-stop/helmsman.out" ||
          ! grep -qF "stagehand stop." "$tmp/group-stop/stagehand.out"; then
          fail "$c" "the programs did not end as on Ctrl-C: $(tail -n 1 "$tmp/group-stop/helmsman.out" "$tmp/group-stop/stagehand.out")"
        elif [ -n "$left" ]; then fail "$c" "still running after its end: $left"
        else ok "$c"; fi
        # shellcheck disable=SC2046
        [ -z "$left" ] || kill_ours KILL $left
      done
    done
  done
}
group_stop_rows

# run.sh likewise, during the plan (its helmsman, in its group, gets the signal too).
group_stop_run_sh_rows() {
  local c sig times name
  for c in "INT once" "TERM twice"; do
    read -r sig times <<<"$c"
    case "$sig" in TERM) name=SIGTERM ;; INT) name=Ctrl-C ;; esac
    c="run.sh, its process group stopped (SIG$sig, $times) during the plan: helmsman ended and so told, status 0"
    want "$c" || continue
    fresh_checkout
    : >"$tmp/pids"
    rm -rf "$tmp/group-stop"
    group_stop_run "$tmp/out" "plan: " "$sig" "$times" env QZV_SELFTEST_RELEASE="$tmp/never" QZV_SELFTEST_PIDS="$tmp/pids" \
      RUN_DIR="$tmp/group-stop" QZV_SELFTEST_SLOW_END=1 bash "$co/scripts/run.sh" --no-build
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$group_marked" = 0 ]; then fail "$c" "no \"plan: \" (status $rc): $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$rc" != 0 ]; then fail "$c" "status $rc, not 0 (124: still running 90 s after the stop): $(tail -n 4 "$tmp/out" "$tmp/err")"
    elif [ "$(grep -c "^stopping helmsman" "$tmp/out")" != 1 ]; then fail "$c" "the stop was not told once: $(grep "^stopping" "$tmp/out" | paste -sd '|' -)"
    elif ! grep -qF "helmsman ended (status 0)" "$tmp/out" || ! grep -qF "the plan did not finish: stopped by $name" "$tmp/out"; then
      fail "$c" "its end not told: $(tail -n 3 "$tmp/out")"
    elif [ -n "$(ours_left)" ]; then fail "$c" "still running after its end: $(ours_left | paste -sd ' ' -)"
    else ok "$c"; fi
  done
}
group_stop_run_sh_rows

# --- run.sh stopped through its process group (SIGTERM, as above) while it pauses between
# two looks at the plan, and while it waits for helmsman's console to open (helmsman's
# console held 600 s): it says only its own lines. (A pause that is a child of the script
# dies of the same signal, and bash tells that death: "Terminated".) The signal comes once
# the script pauses: a child sleep of it, or a wait of its own (in select).
group_stop_quiet_row() {
  local c pg i paused d when text seen told slow
  for when in "pauses between two looks at the plan" "waits for helmsman's console"; do
    c="run.sh, its process group stopped (SIGTERM) while it $when: no stray line"
    want "$c" || continue
    text="plan: " seen=$tmp/out told="the plan did not finish: stopped by SIGTERM" slow=
    [ "$when" = "pauses between two looks at the plan" ] ||
      text="the console opens in" seen=$tmp/group-stop/helmsman.out told="helmsman ended (status 0)" slow=600
    fresh_checkout
    : >"$tmp/pids"
    rm -rf "$tmp/group-stop"
    : >"$QZV_SELFTEST_LOG"
    : >"$tmp/out"  # emptied before the start, which looks for its text (see group_stop_run)
    : >"$tmp/err"
    setsid env QZV_SELFTEST_RELEASE="$tmp/never" QZV_SELFTEST_PIDS="$tmp/pids" RUN_DIR="$tmp/group-stop" \
      QZV_SELFTEST_SLOW_END=1 QZV_SELFTEST_SLOW_START=$slow bash "$co/scripts/run.sh" --no-build </dev/null >"$tmp/out" 2>"$tmp/err" &
    pg=$!
    bg+=("$pg")
    paused=0
    for i in $(seq 600); do
      [ -e "/proc/$pg" ] || break
      if grep -qF "$text" "$seen" 2>/dev/null; then
        [[ "$(cat "/proc/$pg/wchan" 2>/dev/null)" != *select* ]] || { paused=1; break; }
        for d in /proc/[0-9]*; do
          [ "$(awk '{ print $4 }' "$d/stat" 2>/dev/null)" = "$pg" ] && [ "$(cat "$d/comm" 2>/dev/null)" = sleep ] &&
            { paused=1; break; }
        done
        [ "$paused" = 0 ] || break
      fi
      sleep 0.05
    done
    kill -TERM -- -"$pg" 2>/dev/null
    for i in $(seq 900); do
      [[ " $(jobs -rp | tr '\n' ' ') " == *" $pg "* ]] || break
      sleep 0.1
    done
    if [[ " $(jobs -rp | tr '\n' ' ') " == *" $pg "* ]]; then kill -KILL -- -"$pg" 2>/dev/null; wait "$pg"; rc=124
    else rc=0; wait "$pg" || rc=$?; fi
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$paused" = 0 ]; then fail "$c" "it never paused there (status $rc): $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$rc" != 0 ]; then fail "$c" "status $rc, not 0 (124: still running 90 s after the stop): $(tail -n 4 "$tmp/out" "$tmp/err")"
    elif ! grep -qF "$told" "$tmp/out"; then fail "$c" "its end not told: $(tail -n 3 "$tmp/out")"
    elif [ -s "$tmp/err" ]; then fail "$c" "it said on its error output: $(head -n 2 "$tmp/err" | paste -sd '|' -)"
    elif [ -n "$(ours_left)" ]; then fail "$c" "still running after its end: $(ours_left | paste -sd ' ' -)"
    else ok "$c"; fi
  done
}
group_stop_quiet_row

# --- run.sh and run-arm.sh start themselves again (with SIGINT at its default) only where
# they were started with SIGINT ignored: their check reads SIGINT's own bit (bash ignores
# SIGQUIT itself, so the bit beside it is always set). A stand-in env notes each start again.
sigint_restart_rows() {
  local c script how
  mkdir -p "$tmp/env-bin"
  printf '#!/usr/bin/env bash\n[ "$1" != --default-signal=INT ] || echo "started again" >>%q\nexec /usr/bin/env "$@"\n' \
    "$tmp/env-notes" >"$tmp/env-bin/env"
  chmod +x "$tmp/env-bin/env"
  for script in run.sh run-arm.sh; do
    for how in default ignored; do
      c="$script started with SIGINT ignored: it starts itself again with SIGINT at its default"
      [ "$how" = ignored ] || c="$script started with SIGINT at its default: it does not start itself again"
      want "$c" || continue
      fresh_checkout
      rm -f "$tmp/env-notes"
      # Started in the background of this script, it starts with SIGINT (and SIGQUIT) ignored
      # (timeout, which catches SIGINT, would start it with SIGINT at its default).
      rc=0
      if [ "$how" = ignored ]; then /usr/bin/env PATH="$tmp/env-bin:$PATH" bash "$co/scripts/$script" --help >"$tmp/out" 2>"$tmp/err" &
      else /usr/bin/env --default-signal=INT PATH="$tmp/env-bin:$PATH" bash "$co/scripts/$script" --help >"$tmp/out" 2>"$tmp/err" & fi
      bg+=("$!")
      wait "$!" || rc=$?
      if [ "$rc" != 0 ] || ! grep -q "^Usage:" "$tmp/out"; then fail "$c" "status $rc, no usage: $(tail -n 2 "$tmp/out" "$tmp/err")"
      elif [ "$how" = ignored ] && [ ! -s "$tmp/env-notes" ]; then fail "$c" "it did not start itself again"
      elif [ "$how" = default ] && [ -s "$tmp/env-notes" ]; then fail "$c" "it started itself again"
      else ok "$c"; fi
    done
  done
}
sigint_restart_rows

# --- run-arm.sh and run.sh stopped (their process group, as above) at each moment of their
# start before the programs run: each says what it stopped and what it left (the run
# folder as the last run left it, or how far it was emptied and filled again), no program
# is started and nothing is left running, status 130, 143 or 129. The step the stop comes
# in is held 3 s by a stand-in of its tool (the first time it runs with the argument
# given, if any), which notes its start; how: --no-build, build (the installation and the
# build done first), building (a build that runs until it is ended), pinned (its CPUs
# pinned and kept from idling). run.sh stopped as helmsman's console opens tells how
# helmsman ended; run-arm.sh killed (SIGKILL) during the move has both programs ended the
# normal way all the same, and told.
early_stop_rows() {
  local c script tool arg how sig want_st want_line keep real left args setting bad l
  local tools=$tmp/slow-tools
  case "$tmp" in /tmp/*) tools+=:/tmp/host${tmp#/tmp}/slow-tools ;; esac
  while IFS='|' read -r c script tool arg how sig want_st keep want_line; do
    c="$script, its process group stopped (SIG$sig) $c"
    [ "$sig" != KILL ] || c="$script killed (SIGKILL) ${c#*) }"
    [ "$tool" != deps ] || c="$script stopped (SIG$sig, to it alone) ${c#*) }"
    want "$c" || continue
    fresh_checkout
    rm -rf "$tmp/slow-tools"
    mkdir -p "$tmp/slow-tools"
    case "$tool" in
      helmsman | plan | cmake | deps) ;;  # (the stand-in build and installation)
      *)
        real=$(PATH=/usr/bin:/bin command -v "$tool")
        # shellcheck disable=SC2016  # the stand-in's own expansions
        printf '#!/usr/bin/env bash\nd=$QZV_SELFTEST_SLOW_ONCE\ncase "$d" in /tmp/*) [ ! -d /tmp/host ] || d=/tmp/host${d#/tmp} ;; esac\nif [ -n "$d" ] && { [ -z "%s" ] || [ "$1" = "%s" ]; } && mkdir "$d" 2>/dev/null; then echo "%s runs" >"$d/started"; sleep 3; fi\nexec %q "$@"\n' \
          "$arg" "$arg" "$tool" "$real" >"$tmp/slow-tools/$tool"
        chmod +x "$tmp/slow-tools/$tool" ;;
    esac
    : >"$tmp/pids"
    : >"$tmp/build-pids"
    rm -rf "$tmp/early-stop" "$tmp/slow-once"
    # The run folder as an earlier run left it: its mark, and a file of that run's.
    mkdir -p "$tmp/early-stop" "$tmp/early-locks"
    echo "run folder of an earlier run" >"$tmp/early-stop/.qzv-run"
    echo "the last run's plan log" >"$tmp/early-stop/last-run.csv"
    args=(--no-build)
    setting=(PATH="$tools:$PATH" QZV_SELFTEST_SLOW_ONCE="$tmp/slow-once" QZV_SELFTEST_RELEASE="$tmp/never"
      QZV_SELFTEST_PIDS="$tmp/pids" RUN_DIR="$tmp/early-stop")
    case "$how" in
      build) args=() ;;
      building) args=() setting+=(QZV_SELFTEST_BUILD_PIDS="$tmp/build-pids") ;;
      pinned) setting=(-u ARM_CPUS QZV_RUN_ARM_LOCKS="$tmp/early-locks" "${setting[@]}") ;;
      installing)  # a package installation that runs on for 30 s
        args=()
        printf '#!/usr/bin/env bash\necho "deps runs" >%q\nsleep 30\n' "$tmp/build-pids" >"$co/scripts/deps.sh" ;;
    esac
    case "$tool" in
      helmsman) group_stop_run "$tmp/out" "qzv>> m" "$sig" once env "${setting[@]}" bash "$co/scripts/$script" "${args[@]}" ;;
      plan)
        # Killed, not stopped: the script alone, by its id.
        group_stop_run "$tmp/out" "plan: " KILL-script once env "${setting[@]}" bash "$co/scripts/$script" "${args[@]}" ;;
      cmake) group_stop_run "$tmp/build-pids" " " "$sig" once env "${setting[@]}" bash "$co/scripts/$script" "${args[@]}" ;;
      deps)  # stopped as the user stops a program in a terminal, the script alone
        group_stop_run "$tmp/build-pids" "deps runs" "$sig-script" once env "${setting[@]}" bash "$co/scripts/$script" "${args[@]}" ;;
      *) group_stop_run "$tmp/slow-once/started" "$tool runs" "$sig" once env "${setting[@]}" bash "$co/scripts/$script" "${args[@]}" ;;
    esac
    left=$(ours_left | paste -sd ' ' -)
    bad=
    while IFS= read -r l; do
      [ -z "$l" ] || grep -qF -- "$l" "$tmp/out" || { bad=$l; break; }
    done <<<"${want_line//;;/$'\n'}"
    if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
    elif [ "$how" = pinned ] && grep -qF "nothing pinned" "$tmp/out"; then skip "$c" "nothing pinned here: $(grep -m1 "pinned" "$tmp/out")"
    elif [ "$group_marked" = 0 ]; then fail "$c" "the stop's moment did not come (status $rc): $(tail -n 3 "$tmp/out" "$tmp/err")"
    elif [ "$rc" != "$want_st" ]; then fail "$c" "status $rc, not $want_st (124: still running 90 s after the stop): $(tail -n 4 "$tmp/out" "$tmp/err")"
    elif [ -n "$bad" ]; then fail "$c" "no \"$bad\": $(tail -n 4 "$tmp/out" "$tmp/err")"
    elif [ "$tool" != helmsman ] && [ "$tool" != plan ] && [ -s "$tmp/pids" ]; then fail "$c" "a program was started: $(paste -sd ' ' "$tmp/pids")"
    elif [ "$keep" = kept ] && [ ! -e "$tmp/early-stop/last-run.csv" ]; then fail "$c" "the last run's file is gone"
    elif [ -n "$left" ]; then fail "$c" "still running after its end: $left"
    else ok "$c"; fi
    # shellcheck disable=SC2046
    [ -z "$left" ] || kill_ours KILL $left
    # shellcheck disable=SC2046
    kill_ours KILL $(cat "$tmp/build-pids")
  done <<CASES
while it checks the run folder: the last run's files kept, and so told|run-arm.sh|stat||no-build|TERM|143|kept|run-arm: stopped by SIGTERM before the programs started: the run folder $tmp/early-stop is as the last run left it
while it installs packages: the installation ended, and so told|run-arm.sh|deps||installing|TERM|143|kept|stopping the package installation;;run-arm: stopped by SIGTERM before the programs started: the run folder $tmp/early-stop is as the last run left it
while it builds: the last run's files kept, and so told|run-arm.sh|cmake||building|TERM|143|kept|run-arm: stopped by SIGTERM before the programs started: the run folder $tmp/early-stop is as the last run left it
after its build, while it empties the run folder: so told|run-arm.sh|find||build|INT|130||run-arm: stopped by Ctrl-C before the programs started: the run folder $tmp/early-stop was being emptied: some or all of the last run's files are gone
while it fills the run folder: so told|run-arm.sh|cp||no-build|HUP|129||run-arm: stopped by a closed terminal before the programs started: the run folder $tmp/early-stop was emptied (the last run's files are gone) and was being filled with a copy of the sample
as it enters its namespaces: so told|run-arm.sh|ip||no-build|TERM|143||run-arm: stopped by SIGTERM before the programs started: the run folder $tmp/early-stop was emptied (the last run's files are gone) and holds a fresh copy of the sample
inside its namespaces, before the programs start: so told|run-arm.sh|mkfifo||no-build|TERM|143||run-arm: stopped by SIGTERM before the programs started: the run folder $tmp/early-stop was emptied (the last run's files are gone) and holds a fresh copy of the sample
as it starts the programs, its CPUs kept from idling: the spinners ended, and so told|run-arm.sh|taskset|-pc|pinned|TERM|143||run-arm: stopped by SIGTERM before the programs started: the run folder $tmp/early-stop was emptied (the last run's files are gone) and holds a fresh copy of the sample
during the move: both programs ended the normal way, and so told|run-arm.sh|plan||no-build|KILL|137||both programs ended
while it checks the run folder: the last run's files kept, and so told|run.sh|stat||no-build|TERM|143|kept|run.sh: stopped by SIGTERM before helmsman started: the run folder $tmp/early-stop is as the last run left it
while it empties the run folder: so told|run.sh|find||no-build|TERM|143||run.sh: stopped by SIGTERM before helmsman started: the run folder $tmp/early-stop was being emptied: some or all of the last run's files are gone
while it fills the run folder: so told|run.sh|cp||no-build|INT|130||run.sh: stopped by Ctrl-C before helmsman started: the run folder $tmp/early-stop was emptied (the last run's files are gone) and was being filled with a copy of the sample
as it makes helmsman's console: so told|run.sh|mkfifo||no-build|HUP|129||run.sh: stopped by a closed terminal before helmsman started: the run folder $tmp/early-stop was emptied (the last run's files are gone) and holds a fresh copy of the sample
as its console opens: how helmsman ended is told|run.sh|helmsman||no-build|TERM|0||helmsman ended (status 0)
CASES
}
early_stop_rows

# --- a program that already runs and takes the signal itself (its own command line,
# catching SIGTERM, as the bench's busy loops and its run-arm.sh) is signalled without a
# pause: the wait is only for the script's copy (else each stop waited about 5 s for
# every such program). The pauses are counted where the wait takes them (sleep).
signal_at_once_row() {
  local c="a program that takes its signal itself is signalled without a pause"
  want "$c" || return 0
  fresh_checkout
  rm -f "$tmp/at-once.ready"
  cat >"$tmp/at-once.sh" <<'EOF'
co=$1 ready=$2
source "$co/scripts/lib/run-folder.sh"
trap 'echo stopped' TERM
run_folder_starting
bash -c 'trap "exit 0" TERM; : >"$1"; while :; do sleep 0.05; done' the-program "$ready" &
p=$!
run_folder_started "$p"
for _ in $(seq 600); do [ -e "$ready" ] && break; sleep 0.1; done
pauses=0
sleep() { pauses=$((pauses + 1)); command sleep "$@"; }
run_folder_signal TERM "$p"
echo "pauses $pauses"
unset -f sleep
wait "$p"
echo "status $?"
EOF
  LIMIT=60 run_cmd bash "$tmp/at-once.sh" "$co" "$tmp/at-once.ready"
  if ! grep -qx "pauses 0" "$tmp/out"; then fail "$c" "the signal waited: $(grep -m1 '^pauses' "$tmp/out")"
  elif ! grep -qx "status 0" "$tmp/out"; then fail "$c" "the program did not end on its SIGTERM: $(tail -n 2 "$tmp/out" "$tmp/err")"
  else ok "$c"; fi
}
signal_at_once_row

if [ "$fails" = 0 ]; then echo "all checks passed"; else echo "some checks FAILED"; fi
exit "$fails"
