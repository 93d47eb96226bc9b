#!/usr/bin/env bash
# Checks the scripts a user runs on a small copy of the checkout in a temporary folder,
# with stand-ins for the programs and tools they start (helmsman, stagehand, cmake, ctest,
# the ThreadSanitizer test binaries, the package check), each of which notes its start:
#   - run.sh empties only a run folder of its own: a folder with a user's file, or the
#     checkout itself, is refused untouched; a folder an earlier run made is used again;
#   - a second run.sh beside a running demo is refused, and the first one finishes its
#     plan with status 0 and its plan log;
#   - run.sh killed while its demo runs (a closed terminal, SIGKILL) does not leave its
#     helmsman running behind it;
#   - run.sh and run-arm.sh: a part file of the plan log that goes away between two looks
#     of the progress is the plan's end (a stand-in helmsman makes and removes one every
#     2 ms); a DEMO_PLAN that is not one of the plans is refused with their names; a plan
#     that does not end within PLAN_LIMIT_S fails the demo with a message; each stop
#     (Ctrl-C typed on a terminal, SIGTERM, the terminal gone: SIGHUP, then every write
#     refused) gives its status: 0 during the plan, the failure's 1 while a failed demo
#     is being stopped, 130, 143 or 129 during the build, which ends with it; the last
#     lines say what the plan log holds and how the plan ended; settings out of range
#     are refused before the run folder is touched; run-arm.sh names a program's refusal
#     of its arguments and a lost arm driver plainly, and a second run-arm.sh pins none
#     of the CPUs the first pins; a script whose output's reader is gone still ends; no
#     process id is signalled after the script's end (each program's id is given to a
#     recorder as soon as it is free), nor by the watcher of a killed script to an id
#     that another process has by then; the watcher, ended however its pauses fall (or
#     its waits return), leaves none of them running;
#   - JOBS bounds every stage of test.sh and sanitize.sh: the compile jobs, ctest's
#     parallel tests and the ThreadSanitizer binaries running at once;
#   - every script refuses an argument it does not take (status 2, naming it, with its
#     usage) and answers --help (status 0) before it starts anything;
#   - this self-test, stopped, leaves no folder behind.
# The cases of run-arm.sh's runs and of reused process ids need private namespaces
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

src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/user-scripts.XXXXXX")
bg=()  # runs started in the background, ended by pid on exit
cleanup() {
  local p i
  trap '' INT TERM HUP
  for p in "${bg[@]}"; do kill -TERM "$p" 2>/dev/null; done
  # The runs end their programs on SIGTERM; the folder goes once they have (bounded).
  for p in "${bg[@]}"; do
    for i in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$tmp"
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
echo "helmsman $*" >>"$QZV_SELFTEST_LOG"
note_pid() {  # inside run-arm.sh's private /tmp the machine's own is /tmp/host
  local f=$QZV_SELFTEST_PIDS
  case "$f" in /tmp/*) [ ! -d /tmp/host ] || f=/tmp/host${f#/tmp} ;; esac
  echo "helmsman $$" >>"$f"
}
[ -z "${QZV_SELFTEST_PIDS:-}" ] || note_pid
planned=0
plan_log() {  # the plan log as helmsman writes it: a header, then a row every 10 ms of plan time
  { echo "ProgramTime,NodeTime,NodeName"; awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "%.3f,%.3f,node\n", i / 100, 100 + i / 100 }'; } >demoSquare_1.csv
}
end() {
  trap '' TERM INT HUP
  [ -z "${QZV_SELFTEST_SLOW_END:-}" ] || sleep "$QZV_SELFTEST_SLOW_END"
  [ $planned = 0 ] || plan_log 50
  echo "close robot demo program!"
  exit 0
}
trap end TERM INT HUP
[ "${QZV_SELFTEST_HUP:-}" != ignore ] || trap '' HUP
[ "${QZV_SELFTEST_TERM:-}" != ignore ] || trap '' TERM
if [ "${QZV_SELFTEST_BADCONFIG:-}" = 1 ]; then  # its configuration refused: the reason, then it ends
  echo "[2026-01-01 00:00:00.000000][error] Could not open config file $1/robot.xml"
  exit 1
fi
arm=0
if [ "${2:-}" = zarnikArmCell.xml ]; then arm=1; echo $$ >helmsman.pid; fi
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
  local rc
  while :; do
    rc=0
    read -r -t 0.1 REPLY || rc=$?
    [ $rc = 0 ] && return 0
    [ $rc -gt 128 ] || sleep 0.1  # the console is closed
    watch_arm
  done
}
echo "please input command"
if [ $arm = 1 ]; then
  echo "real-time scheduling is refused"
  log info "[PT_TRANSITION] - from NULL to Hold"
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
for _ in $(seq 600); do
  [ -z "${QZV_SELFTEST_RELEASE:-}" ] || [ -e "$QZV_SELFTEST_RELEASE" ] && break
  sleep 0.1
done
plan_log 300
planned=0
log info "[PT_TRANSITION] - from demoSquare to Hold"
while :; do console; done
EOF
# stagehand: brings the arm up and runs it; once helmsman is gone it reports the missed
# commands and stops the arm (QZV_SELFTEST_REFUSE=1: refuses its arguments at once, with
# its usage after the reason). Ends on SIGTERM and SIGINT (and SIGHUP, as for helmsman)
# with "stagehand stop.".
cat >"$tmp/bin/stagehand" <<'EOF'
#!/usr/bin/env bash
echo "stagehand $*" >>"$QZV_SELFTEST_LOG"
note_pid() {  # inside run-arm.sh's private /tmp the machine's own is /tmp/host
  local f=$QZV_SELFTEST_PIDS
  case "$f" in /tmp/*) [ ! -d /tmp/host ] || f=/tmp/host${f#/tmp} ;; esac
  echo "stagehand $$" >>"$f"
}
[ -z "${QZV_SELFTEST_PIDS:-}" ] || note_pid
trap 'echo "stagehand stop."; exit 0' TERM INT HUP
[ "${QZV_SELFTEST_HUP:-}" != ignore ] || trap '' HUP
if [ "${QZV_SELFTEST_REFUSE:-}" = 1 ]; then  # its arguments refused: the reason, then its usage
  echo "Syntax error: -b needs a bus cycle time of at least 10 usec"
  for i in $(seq 50); do echo "   usage line $i"; done
  exit 1
fi
echo $$ >stagehand.pid
echo "[SYSTEM INIT] Waiting for power-on confirmation"
echo "[SYSTEM STATE] Normal Operation"
stopped=0
while :; do
  if [ $stopped = 0 ] && [ -e helmsman.pid ] && ! kill -0 "$(cat helmsman.pid)" 2>/dev/null; then
    echo "[COMM] Missed messages. 5/5 sequentially, 5/20 in window."
    echo "[SYSTEM STATE] Cat.0 Stop"
    stopped=1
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
chmod +x "$tmp/bin"/*
export PATH=$tmp/bin:$PATH HELMSMAN_BIN=$tmp/bin/helmsman STAGEHAND_BIN=$tmp/bin/stagehand ARM_CPUS=none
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
  echo '<robot><comm_type>Middleware</comm_type></robot>' >"$co/config/sample/specs/zarnikArmCell.xml"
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
  timeout "${LIMIT:-120}" "$@" >"$tmp/out" 2>"$tmp/err" &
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

# --- a second run.sh beside a running demo
fresh_checkout
c="a second run.sh while the demo runs"
release=$tmp/release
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
  elif ! grep -qF "300 rows, plan time 0.010 to 3.000 s (it keeps the newest 120 s of a plan); the plan finished" "$tmp/out"; then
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
  for p in $hung; do kill -KILL "$p" 2>/dev/null; done
fi

# --- a setting out of what the programs take is refused before anything starts or the
# run folder is touched (status 2, with the range); one at an end of the range (no text
# after the "|") is taken: run-arm.sh goes on to refuse a run folder of the user's, the
# benchmark to make its output folder where a file is
mkdir -p "$tmp/taken"
echo "mine" >"$tmp/taken/keep.txt"
: >"$tmp/a-file"
for case in "run.sh PLAN_LIMIT_S=soon|PLAN_LIMIT_S must be a whole number of seconds" \
  "run-arm.sh PLAN_LIMIT_S=soon|PLAN_LIMIT_S must be a whole number of seconds" \
  "run-arm.sh BUS_CYCLE_US=abc|BUS_CYCLE_US must be a whole number of microseconds from 10 to 6000000" \
  "run-arm.sh BUS_CYCLE_US=0|from 10 to 6000000" "run-arm.sh BUS_CYCLE_US=9|from 10 to 6000000" \
  "run-arm.sh BUS_CYCLE_US=-5|from 10 to 6000000" "run-arm.sh BUS_CYCLE_US=6000001|from 10 to 6000000" \
  "run-arm.sh BUS_CYCLE_US=99999999999|from 10 to 6000000" \
  "run-arm.sh ARM_STATE_TIMEOUT_MS=60001|ARM_STATE_TIMEOUT_MS must be a whole number of milliseconds from 1 to 60000" \
  "run-arm.sh ARM_STATE_TIMEOUT_MS=0|from 1 to 60000" "run-arm.sh BUS_CYCLE_US=10|" "run-arm.sh BUS_CYCLE_US=6000000|" \
  "run-arm.sh ARM_STATE_TIMEOUT_MS=1|" "run-arm.sh ARM_STATE_TIMEOUT_MS=60000|" \
  "run-arm.sh ARM_KEEP_AWAKE=yes|ARM_KEEP_AWAKE must be 1 (keep the pinned CPUs from idling) or 0" \
  "run-arm.sh ARM_KEEP_AWAKE=10|ARM_KEEP_AWAKE must be 1 (keep the pinned CPUs from idling) or 0" \
  "run-arm.sh ARM_KEEP_AWAKE=0|" \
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
# as such, with advice, without helmsman's log prefix
for case in "QZV_SELFTEST_REFUSE=1|stagehand refused its arguments: Syntax error: -b needs a bus cycle time of at least 10 usec" \
  "QZV_SELFTEST_BADCONFIG=1|helmsman: Could not open config file " \
  "QZV_SELFTEST_LOST=1|run-arm failed: helmsman lost its arm driver: no arm state for 20.1 ms (limit 20.0 ms); stagehand ran on, but its arm states came late"; do
  setting=${case%%|*}
  c="run-arm.sh with $setting: the cause named"
  want "$c" || continue
  fresh_checkout
  LIMIT=60 run_cmd env "$setting" QZV_SELFTEST_RELEASE="$tmp/never" RUN_DIR="$tmp/cause" bash "$co/scripts/run-arm.sh" --no-build
  if [ "$rc" = 77 ]; then skip "$c" "no private namespace here"
  elif [ "$rc" != 1 ]; then fail "$c" "status $rc, not 1: $(tail -n 3 "$tmp/err")"
  elif ! grep -qF -- "${case#*|}" "$tmp/err"; then fail "$c" "no \"${case#*|}\": $(head -n 3 "$tmp/err")"
  elif [ "$setting" = QZV_SELFTEST_LOST=1 ] && ! grep -qF "ARM_STATE_TIMEOUT_MS=100 (now 20 ms)" "$tmp/err"; then
    fail "$c" "no advice: $(head -n 1 "$tmp/err")"
  elif grep "^run-arm failed" "$tmp/err" | grep -qF -e "Description" -e "][error]"; then fail "$c" "a raw log line: $(grep "^run-arm failed" "$tmp/err")"
  else ok "$c"; fi
done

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
        plan) marker="plan: " want_st="status 0" want_line="50 rows, plan time 0.010 to 0.500 s (it keeps the newest 120 s of a plan); the plan did not finish: stopped by $name" ;;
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
      for p in $(cat "$tmp/build-pids"); do kill -KILL "$p" 2>/dev/null; done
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
printf '%s\n' "window_s 1" "arm_states 1000" "arm_commands 1000" "missing_commands 0" "fault_code 0" \
  "states_lost_to_probe 0" "samples_timed_on_receipt ${QZV_SELFTEST_TIMED_ON_RECEIPT:-0}"
EOF
cat >"$tmp/bin/wakeup_latency" <<'EOF'
#!/usr/bin/env bash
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

# --- arm-busy-bench.sh, with a stand-in run-arm.sh: its counts, its verdict on the
# figures, a skipped measurement, and its busy loops ended by their ids however it ends.
# The stand-in's demo runs finish their plan (BENCH_DEMO_FAIL=<i>: run i fails; with
# BENCH_GO set, the first run waits for that file, BENCH_STARTED noting its start); its
# measurement gives BENCH_MISSING missing commands, a stall of BENCH_STALL ms and a
# wake-up maximum of 100 us (bound 1.2 ms at the 1000 us cycle), status BENCH_RC.
bench_checkout() {
  fresh_checkout
  cat >"$co/scripts/run-arm.sh" <<'EOF'
#!/usr/bin/env bash
echo "run-arm $*" >>"$QZV_SELFTEST_LOG"
if [ "${2:-}" != --measure ]; then
  if [ -n "${BENCH_GO:-}" ]; then
    touch "$BENCH_STARTED"
    for _ in $(seq 600); do [ -e "$BENCH_GO" ] && break; sleep 0.1; done
  fi
  [ "${RUN_DIR##*/}" != "demo-${BENCH_DEMO_FAIL:-}" ] || { echo "run-arm failed: the plan did not end"; exit 1; }
  echo "plan demoSquare finished"
  exit 0
fi
if [ "${BENCH_RC:-0}" = 77 ]; then echo "run-arm: SKIP: no namespaces here" >&2; exit 77; fi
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
a measurement that cannot be made here|BENCH_RC=77|77|^arm-busy-bench: SKIP: run-arm: SKIP
too many busy loops|BUSY_LOOPS=257|2|BUSY_LOOPS must be a whole number from 0 to 256
demo runs that are no number|DEMO_RUNS=ten|2|DEMO_RUNS must be a whole number from 0 to 1000
a negative count of demo runs|DEMO_RUNS=-1|2|DEMO_RUNS must be a whole number from 0 to 1000
a measurement too long|MEASURE_S=3601|2|MEASURE_S must be a whole number from 0 to 3600
the longest measurement|MEASURE_S=3600|0|^  measurement \(3600 s\): 0 missing commands
CASES
# Stopped while a demo runs (Ctrl-C, SIGTERM, a closed terminal): it ends its loops.
for sig in INT:130 TERM:143 HUP:129; do
  c="arm-busy-bench.sh stopped (SIG${sig%:*}) while a demo runs"
  want "$c" || continue
  bench_checkout
  rm -f "$tmp/bench-go" "$tmp/bench-started"
  # Started as from a terminal (SIGINT not ignored, as it is for a job in the background).
  BUSY_LOOPS=2 DEMO_RUNS=1 MEASURE_S=0 BENCH_DIR=$tmp/bench BENCH_GO=$tmp/bench-go BENCH_STARTED=$tmp/bench-started \
    python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp("bash", ["bash"] + sys.argv[1:])' \
    "$co/scripts/arm-busy-bench.sh" --no-build >"$tmp/bench-stopped.out" 2>&1 &
  inner=$!
  bg+=("$inner")
  for _ in $(seq 300); do [ -e "$tmp/bench-started" ] && break; kill -0 "$inner" 2>/dev/null || break; sleep 0.1; done
  if [ ! -e "$tmp/bench-started" ]; then fail "$c" "no demo run within 30 s: $(tail -n 3 "$tmp/bench-stopped.out")"; continue; fi
  kill -"${sig%:*}" "$inner"
  touch "$tmp/bench-go"
  for _ in $(seq 300); do kill -0 "$inner" 2>/dev/null || break; sleep 0.1; done
  late=0
  if kill -0 "$inner" 2>/dev/null; then late=1; kill -KILL "$inner"; fi
  rc=0
  wait "$inner" || rc=$?
  left=$(loops_left "$tmp/bench-stopped.out")
  if [ "$late" = 1 ]; then fail "$c" "still running 30 s after SIG${sig%:*}"
  elif [ "$rc" != "${sig#*:}" ]; then fail "$c" "status $rc, not ${sig#*:}"
  elif [ -n "$left" ]; then fail "$c" "busy loops left running: $left"
  else ok "$c"; fi
done

# --- the other scripts: --help and an unknown argument before anything starts
for script in deps.sh check-readme-paths.sh gtest-log-failures.sh gtest-log-failures-selftest.sh user-scripts-selftest.sh \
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
--no-build with HELMSMAN_BIN=/nonexistent|HELMSMAN_BIN=/nonexistent|--no-build|2|HELMSMAN_BIN=/nonexistent is not a program
with JOBS=99999|JOBS=99999||2|JOBS must be a whole number from 1 to
with JOBS=0|JOBS=0||2|JOBS must be a whole number from 1 to
with JOBS=abc|JOBS=abc||2|JOBS must be a whole number from 1 to
with DEMO_PLAN=nosuch|DEMO_PLAN=nosuch||2|DEMO_PLAN=nosuch is not one of the sample's plans (demoSquare); nothing was touched
with DEMO_PLAN=nosuch --no-build|DEMO_PLAN=nosuch|--no-build|2|DEMO_PLAN=nosuch is not one of the sample's plans (demoSquare); nothing was touched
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

# --- run.sh stopped (Ctrl-C typed, SIGTERM) while helmsman ends after its plan finished:
# the plan is said to have finished, and the stop after it; status 0 (the plan finished)
run_sh_stop_after_the_plan() {
  local stop name c got
  for stop in ctrl-c term; do
    case "$stop" in ctrl-c) name=Ctrl-C ;; term) name=SIGTERM ;; esac
    c="run.sh stopped ($stop) while helmsman ends after the plan finished"
    want "$c" || continue
    fresh_checkout
    rm -rf "$tmp/after-plan"
    run_cmd env QZV_SELFTEST_SLOW_END=3 RUN_DIR="$tmp/after-plan" python3 "$harness" terminal "plan demoSquare finished" \
      "$tmp/terminal.out" "$stop" -- bash "$co/scripts/run.sh" --no-build
    got=$(harness_status)
    if [ "$rc" != 0 ]; then fail "$c" "no end of the plan on the terminal: $(tail -n 3 "$tmp/out" "$tmp/terminal.out")"
    elif [ "$got" != "status 0" ]; then fail "$c" "it ended with $got, not status 0: $(tail -n 4 "$tmp/terminal.out")"
    elif grep -qF "did not finish" "$tmp/terminal.out"; then fail "$c" "the finished plan is said not to have finished: $(grep -F "did not finish" "$tmp/terminal.out")"
    elif ! grep -qF "the plan finished; then helmsman was stopped by $name during its end" "$tmp/terminal.out"; then
      fail "$c" "the plan's end and the stop are not said: $(tail -n 3 "$tmp/terminal.out")"
    elif ! grep -qF "close robot demo program!" "$tmp/after-plan/helmsman.out"; then fail "$c" "helmsman did not end as on Ctrl-C"
    else ok "$c"; fi
  done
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

if [ "$fails" = 0 ]; then echo "all checks passed"; else echo "some checks FAILED"; fi
exit "$fails"
