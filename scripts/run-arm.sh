#!/usr/bin/env bash
# Runs both programs together on this machine: stagehand drives the simulated arm
# (its simulated EtherCAT bus) and helmsman controls it over DDS as robot type
# "Zarnik" (the sample cell config/sample/specs/zarnikArmCell.xml, arm ARM0001).
#
# Usage below, or --help.
#
# CPUs: with at least 4 CPUs to run on, stagehand (-a), helmsman's control threads
# (<control_cpu>) and its service threads (<service_cpu>) get one CPU each, the last
# three this script may use (the wake-up measurement shares helmsman's control CPU, so
# that it measures what the machine takes from that CPU); ARM_CPUS="S C V [W]" names
# other ones, ARM_CPUS=none pins nothing.
#
# Both programs run inside a private network namespace (only a loopback interface,
# so DDS never leaves the machine and parallel runs never meet) with a private /tmp
# (the controller's marker and version files start fresh, as after a boot). They run
# on a copy of the sample in build/run-arm/ (RUN_DIR), their output in stagehand.out
# and helmsman.out there. Ctrl-C stops both and ends the script.
set -euo pipefail
umask 022  # what it makes (the run folder, the programs' output) is never writable by others, whatever the caller's umask
# SIGINT stops this script as it stops its programs, also where the caller started it with
# SIGINT ignored (as a command started in the background of a script is): a shell cannot
# trap a signal that was ignored at its start, so it starts itself again with SIGINT at its
# default.
if [ -z "${QZV_SIGINT_TAKEN:-}" ] && read -r _ ignored < <(grep '^SigIgn:' /proc/$$/status 2>/dev/null) &&
  (( (16#$ignored >> 1) & 1 )); then
  QZV_SIGINT_TAKEN=1 exec env --default-signal=INT bash "$0" "$@"
fi
unset QZV_SIGINT_TAKEN

# A stop before the programs run (Ctrl-C, SIGTERM, a closed terminal) ends the script with
# 130, 143 or 129 and says what it left: the run folder as the last run left it, or how far
# it was emptied and filled again. START_STAGE is how far the start has come: checks (the
# run folder untouched), emptying, filling, filled. The traps of the build, and those of
# the programs' run, take over in their turn.
START_STAGE=checks
start_left() {
  local run=${RUN_SHOWN:-${RUN:-}}
  [ -n "$run" ] || { echo "nothing was touched"; return 0; }
  case "$START_STAGE" in
    checks) echo "the run folder $run is as the last run left it" ;;
    emptying) echo "the run folder $run was being emptied: some or all of the last run's files are gone" ;;
    filling) echo "the run folder $run was emptied (the last run's files are gone) and was being filled with a copy of the sample" ;;
    *) echo "the run folder $run was emptied (the last run's files are gone) and holds a fresh copy of the sample" ;;
  esac
}
# start_stop <the stop's name> <status>
start_stop() {
  { echo; echo "run-arm: stopped by $1 before the programs started: $(start_left)"; } 2>/dev/null || true
  exit "$2"
}
# The build's and the package installation's stops (scripts/lib/run-build.sh) say it too.
run_stop_told() {
  local name=Ctrl-C
  case "$1" in 143) name=SIGTERM ;; 129) name="a closed terminal" ;; esac
  { echo "run-arm: stopped by $name before the programs started: $(start_left)"; } 2>/dev/null || true
}
trap 'start_stop Ctrl-C 130' INT
trap 'start_stop "a closed terminal" 129' HUP
trap 'start_stop SIGTERM 143' TERM

usage() {
  cat <<'USAGE'
Usage: bash scripts/run-arm.sh [--no-build] [--faults | --measure]
  (no option)  the demo: the arm powers on and releases its brakes, helmsman holds it
               and runs the demo plan (started from its console as an operator would);
               then helmsman ends the way a user's program does (SIGTERM, as Ctrl-C):
               it commands the arm's planned end, stagehand stops the arm (Cat.1) and
               engages its brakes, and both end; status 0. A stop on missed commands
               (Cat.0) at that end, brakes that did not engage at rest, or helmsman
               not ended within 30 s and twice the arm's stop time (705 bus cycles),
               fails the run (status 1). Ctrl-C, SIGTERM or a closed terminal, to the
               script or to its whole process group, ends both programs the same way,
               at any time, and shows that end as well: an end whose brakes did not
               engage at rest fails it too (status 1); a stop before stagehand began to
               follow helmsman's commands judges none; one before the programs started
               ends the script with 130, 143 or 129 and says what the run folder holds
  --no-build   skips installing and building (CI, tests)
  --faults     instead of the demo, the ends of both programs: SIGTERM of each while
               the arm runs ends it with status 0; after kill -9 of stagehand helmsman
               reports the lost arm driver, faults, and ends on SIGTERM with status 0;
               after kill -9 of helmsman (the lost controller) stagehand reports the
               missed commands and stops the arm (Cat.0) (bounded, about 20 s)
  --measure    instead of the demo, the arm link measured for MEASURE_S seconds from a
               third DDS participant while helmsman holds the arm and runs the demo plan
               over and over: late and missing commands, cycles stagehand had no new
               command, the longest stalls of either program, the state-to-command
               latency, the arm states per second and this machine's own wake-up latency
               (a cyclic sleep of the bus cycle at the bus cycle's priority on helmsman's
               control CPU, measured in the same run); then both end on SIGTERM.
               Status 1 when stagehand stopped the arm during the measurement
  --faults and --measure are two runs: given together they are refused (status 2)
  -h, --help   this text
Every input is checked before anything is built, locked, claimed or started (status 2).
Every run measures this machine's own stalls while the programs run (a FIFO 99 thread on
each of the programs' CPUs wakes every 1 ms; where wakeup_latency is built) and says them
at its end; a run that ends on missed commands or a lost arm driver names them, and where
they were past the arm's watch (5 missing commands in a row, 20 in 100) it says that the
machine could not hold the bus cycle.
Environment:
  DEMO_PLAN             the plan the demo starts (default demoSquare): one of the
                        sample's plans
  BUS_CYCLE_US          the bus cycle in microseconds (default 1000; 1000 to 8000). The
                        arm's time is one millisecond per bus cycle: the simulated arm
                        slows with a longer cycle, and a real arm must run at 1000 us
  PLAN_LIMIT_S          seconds the demo plan may take (default 600)
  MEASURE_S             seconds of --measure (default 60; 1 to 3600)
  ARM_CPUS              "S C V [W]": CPUs of stagehand, helmsman's control and service
                        threads (and the wake-up measurement, default the control
                        CPU): three or four different CPUs this script may run on;
                        none: nothing pinned. Default: the last three free ones. A
                        pinned CPU is held by a lock in /run/qzv-run-arm (root; else
                        $XDG_RUNTIME_DIR/qzv-run-arm or /tmp/qzv-run-arm-<uid>;
                        QZV_RUN_ARM_LOCKS names another folder), which no other user
                        can change
  ARM_KEEP_AWAKE        1 (default): while the programs run, each CPU pinned for them is
                        kept from idling by a spinner at the lowest priority (SCHED_IDLE),
                        which every thread of theirs pre-empts; an idle CPU of a virtual
                        machine wakes late. 0: the CPUs idle as usual
  ARM_STATE_TIMEOUT_MS  helmsman's bound for a lost arm driver (default ten bus cycles,
                        at least 20 ms; 1 to 60000)
  ARM_PAYLOAD_KG        a payload the simulated arm carries 5 cm beyond its flange, in kg
                        (0 to 100, default 0), that neither program's model knows: the
                        demo and its stops against a model error
  RUN_DIR               the run folder (default build/run-arm): a new or empty folder, or
                        one an earlier run made; emptied and filled with a copy of the
                        sample each run
  STAGEHAND_BIN, HELMSMAN_BIN, PROBE_BIN, WAKEUP_BIN
                        the programs (default: those of build/)
  JOBS                  parallel jobs of the build, 1 to 4 per core (default: one per
                        core, at most one per 2 GB)
USAGE
}

# The part inside the namespaces is this script again, started by itself below.
INSIDE=0
if [ "${1:-}" = --inside ] && [ "${QZV_RUN_ARM_INSIDE:-}" = 1 ]; then
  INSIDE=1
  START_STAGE=filled
else
  unset RUN_SHOWN  # set below, once the run folder holds its copy
  BUILD=1
  MODE=demo
  for arg in "$@"; do
    case "$arg" in
      --no-build) BUILD=0 ;;
      --faults | --measure)
        # One mode a run: --faults and --measure together are refused, not the last one taken.
        if [ "$MODE" != demo ] && [ "$MODE" != "${arg#--}" ]; then
          echo "run-arm.sh: --faults and --measure are two runs: give one of them" >&2
          usage >&2
          exit 2
        fi
        MODE=${arg#--} ;;
      -h | --help) usage; exit 0 ;;
      *) echo "run-arm.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
    esac
  done
fi

CALLER_DIR=$PWD
cd "$(dirname "$0")/.."
ROOT=$PWD

DEMO_PLAN=${DEMO_PLAN:-demoSquare}
PLAN_LIMIT_S=${PLAN_LIMIT_S:-600}
[[ "$PLAN_LIMIT_S" =~ ^[1-9][0-9]{0,5}$ ]] ||
  { echo "run-arm.sh: PLAN_LIMIT_S must be a whole number of seconds (1-999999)" >&2; exit 2; }
# The bus cycle in microseconds, 1 ms as on the arm. Both programs count one arm state,
# one per bus cycle, as 1 ms of the arm's time, and the simulated arm steps 1 ms a cycle:
# a longer cycle slows the whole run down evenly (the arm's time runs at 1000 /
# BUS_CYCLE_US of the wall clock), which a slow or busy machine that cannot answer every
# state within the cycle runs with (BUS_CYCLE_US=2000 or 4000); a real arm runs at 1000.
# Taken: 1000 to 8000 us. This script's waits on the programs' start and on the plan are
# of the wall clock (60 s each step of the start, PLAN_LIMIT_S for the plan, 600 s unless
# given), and the arm's time of both grows with the cycle: the start to the arm's
# take-over takes about 3000 cycles and the demo plan about 42 s of the arm's time; at
# 8 ms the take-over came 20 s after the start and the whole demo took 5.5 min
# (measured); at 999999 us the start alone outran its 60 s. A cycle shorter
# than the arm's own runs the simulated arm faster than its time and leaves helmsman less
# than the missed-command watch's 5 ms (5 cycles in a row): at 500 us both demo runs
# tried here (at a load of 14 and 32) ended on missed commands.
BUS_CYCLE_MIN_US=1000 BUS_CYCLE_MAX_US=8000
BUS_CYCLE_US=${BUS_CYCLE_US:-1000}
if ! [[ "$BUS_CYCLE_US" =~ ^[1-9][0-9]{0,6}$ ]] || [ "$BUS_CYCLE_US" -lt "$BUS_CYCLE_MIN_US" ] ||
  [ "$BUS_CYCLE_US" -gt "$BUS_CYCLE_MAX_US" ]; then
  echo "run-arm.sh: BUS_CYCLE_US must be a whole number of microseconds from $BUS_CYCLE_MIN_US to $BUS_CYCLE_MAX_US" \
    "(1000: the arm's 1 ms; the arm's time is one millisecond per bus cycle)" >&2
  exit 2
fi
# helmsman takes a bound for a lost arm driver of 1 to 60000 ms.
if [ -n "${ARM_STATE_TIMEOUT_MS:-}" ] && { ! [[ "$ARM_STATE_TIMEOUT_MS" =~ ^[1-9][0-9]{0,4}$ ]] || [ "$ARM_STATE_TIMEOUT_MS" -gt 60000 ]; }; then
  echo "run-arm.sh: ARM_STATE_TIMEOUT_MS must be a whole number of milliseconds from 1 to 60000" >&2
  exit 2
fi
# A payload on the simulated arm only (the bus's payload line), 0 to 100 kg.
ARM_PAYLOAD_KG=${ARM_PAYLOAD_KG:-0}
if ! [[ "$ARM_PAYLOAD_KG" =~ ^([0-9]{1,2}(\.[0-9]{1,4})?|100(\.0{1,4})?)$ ]]; then
  echo "run-arm.sh: ARM_PAYLOAD_KG must be a payload in kg from 0 to 100 (a decimal number)" >&2
  exit 2
fi
ARM_KEEP_AWAKE=${ARM_KEEP_AWAKE:-1}
[[ "$ARM_KEEP_AWAKE" =~ ^[01]$ ]] ||
  { echo "run-arm.sh: ARM_KEEP_AWAKE must be 1 (keep the pinned CPUs from idling) or 0" >&2; exit 2; }
MEASURE_S=${MEASURE_S:-60}
# The measurement's length, where it is made (the probe and the wake-up measurement keep
# every sample of it in memory: at most an hour).
if [ "${MODE:-}" = measure ] && { ! [[ "$MEASURE_S" =~ ^[1-9][0-9]{0,3}$ ]] || [ "$MEASURE_S" -gt 3600 ]; }; then
  echo "run-arm.sh: MEASURE_S must be a whole number of seconds from 1 to 3600" >&2
  exit 2
fi
STAGEHAND=${STAGEHAND_BIN:-$ROOT/build/stagehand/app/stagehand}
HELMSMAN=${HELMSMAN_BIN:-$ROOT/build/app/helmsman/helmsman}
PROBE=${PROBE_BIN:-$ROOT/build/stagehand/app/arm_bus_probe}
WAKEUP=${WAKEUP_BIN:-$ROOT/build/stagehand/app/wakeup_latency}
RUN=${RUN_DIR:-$ROOT/build/run-arm}
case "$RUN" in /*) ;; *) RUN=$CALLER_DIR/$RUN ;; esac

# ARM_CPUS is checked before anything is built, locked or touched: "none", or three or four
# different CPUs of those this script may run on (the programs start on the script's CPUs).
CPUS=()
ALLOWED=()
if [ "$INSIDE" = 0 ]; then
  mapfile -t ALLOWED < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))' 2>/dev/null || true)
  # The allowed CPUs as ranges ("0-3,6").
  allowed_shown() {
    printf '%s\n' "${ALLOWED[@]}" | awk 'NF { if (n && $1 == last + 1) { last = $1; next } if (n) out = out (out == "" ? "" : ",") (first == last ? first : first "-" last); first = last = $1; n = 1 }
      END { if (n) out = out (out == "" ? "" : ",") (first == last ? first : first "-" last); print out }'
  }
  arm_cpus_refuse() {
    echo "run-arm.sh: ARM_CPUS=\"$ARM_CPUS\" refused: $1; ARM_CPUS is \"S C V [W]\", three or four different CPUs of those this script may run on ($(allowed_shown)), or none" >&2
    exit 2
  }
  if [ -n "${ARM_CPUS:-}" ]; then
    read -r -a CPUS <<<"$ARM_CPUS"
    if [ ${#CPUS[@]} = 1 ] && [ "${CPUS[0]}" = none ]; then :
    elif [ ${#CPUS[@]} -lt 3 ] || [ ${#CPUS[@]} -gt 4 ]; then
      arm_cpus_refuse "it names ${#CPUS[@]} of them, not three or four"
    else
      declare -A named=()
      for c in "${CPUS[@]}"; do
        [[ "$c" =~ ^(0|[1-9][0-9]{0,4})$ ]] || arm_cpus_refuse "\"$c\" is not a CPU number"
        [ -z "${named[$c]:-}" ] || arm_cpus_refuse "it names CPU $c twice"
        named[$c]=1
        if [[ " ${ALLOWED[*]} " != *" $c "* ]]; then
          if [ -e "/sys/devices/system/cpu/cpu$c" ]; then arm_cpus_refuse "CPU $c is not one this script may run on"
          else arm_cpus_refuse "this machine has no CPU $c"; fi
        fi
      done
    fi
  fi
fi

# shellcheck source=scripts/lib/run-folder.sh
source scripts/lib/run-folder.sh
# shellcheck source=scripts/lib/demo-plan.sh
source scripts/lib/demo-plan.sh
# shellcheck source=scripts/lib/run-build.sh
source scripts/lib/run-build.sh
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh
# shellcheck source=scripts/lib/arm-rest.sh
source scripts/lib/arm-rest.sh
# shellcheck source=scripts/lib/arm-sag.sh
source scripts/lib/arm-sag.sh
# gravity_mismatch <cell file> <bus file> <safety board file>: fails, saying both, when
# the gravity helmsman's cell gives its model (its <gravity>, none when it gives none) is not
# the gravity under which the bus moves its arm (none on a bus that says `weightless`, else
# the safety board parameters' gravity_x, _y, _z, which stagehand's arm is made of).
gravity_mismatch() {
  local cell bus
  cell=$(sed -n 's#.*<gravity>\(.*\)</gravity>.*#\1#p' "$1" 2>/dev/null | head -n 1)
  cell=${cell:-0 0 0}
  if awk '!/^[ \t]*#/ && $1 == "weightless" { found = 1 } END { exit !found }' "$2" 2>/dev/null; then
    bus="0 0 0 (it says weightless)"
  else
    bus=$(for a in x y z; do
      sed -n "s#.*<sdo Name=\"gravity_$a\" Value=\"\([^\"]*\)\".*#\1#p" "$3" 2>/dev/null | head -n 1
    done | paste -sd ' ')
  fi
  awk -v c="$cell" -v b="$bus" 'BEGIN {
    if (split(c, x, " ") != 3 || split(b, y, " ") < 3) exit 1
    for (i = 1; i <= 3; i++) {
      if (x[i] !~ /^[-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$/ || y[i] !~ /^[-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$/) exit 1
      d = x[i] - y[i]
      if (d > 1e-6 || d < -1e-6) exit 1
    }
  }' && return 0
  echo "the cell's gravity ($(basename "$1"): ${cell}) is not the gravity of the bus's arm ($(basename "$2")" \
    "with $(basename "$3"): ${bus:-none given})"
  return 1
}
if [ "$INSIDE" = 0 ]; then
  # Every other input is checked here too, before anything is built, locked, claimed or
  # started (status 2; a program not built with --no-build: 1). The demo plan (also the
  # plan --measure runs) is one of the plans the sample's plan list names; where the list
  # cannot be worked out from its files, a name helmsman does not list as a plan is
  # refused once it runs, with its list.
  [ "$BUILD" = 0 ] || qzv_jobs run-arm.sh
  if [ "$MODE" != faults ] && SAMPLE_PLANS=$(demo_sample_plans config/sample/specs) &&
    ! grep -qxF -- "$DEMO_PLAN" <<<"$SAMPLE_PLANS"; then
    echo "run-arm.sh: refused: DEMO_PLAN=$DEMO_PLAN is not one of the sample's plans ($(paste -sd, - <<<"$SAMPLE_PLANS" | sed 's/,/, /g'));" \
      "nothing was touched" >&2
    exit 2
  fi
  # helmsman's arm and the bus's arm carry the same weight: the cell's gravity is the one
  # the bus moves its arm by. Another pair runs a demo on an arm that sags, or that its own
  # controller's feed-forward pushes: refused, naming both.
  if ! problem=$(gravity_mismatch config/sample/specs/zarnikArmCell.xml stagehand/ecat/fixtures/arm_bus.txt \
    config/sample/ARM0001/plain/safety_board.xml); then
    echo "run-arm.sh: refused: $problem; nothing was touched" >&2
    exit 2
  fi
  # The run folder's path: one helmsman can use, as the programs see it in their private
  # /tmp (a folder under /tmp lies under /tmp/host there; status 2), in folders no other
  # user can change (status 1; see scripts/lib/run-folder.sh).
  run_folder_name_check run-arm.sh "$RUN" /tmp/host
  BINARIES=("$STAGEHAND" "$HELMSMAN")
  # wakeup_latency also measures the machine's own stalls in every run (where it is built).
  TARGETS=(--target stagehand --target helmsman --target wakeup_latency)
  NAMES=(STAGEHAND_BIN HELMSMAN_BIN)
  if [ "$MODE" = measure ]; then
    BINARIES+=("$PROBE" "$WAKEUP")
    TARGETS+=(--target arm_bus_probe)
    NAMES+=(PROBE_BIN WAKEUP_BIN)
  fi
  # A program named in the environment must be one; the ones of build/ must be built
  # already with --no-build, else by the build below.
  for i in "${!BINARIES[@]}"; do
    b=${BINARIES[i]}
    if [ -n "${!NAMES[i]:-}" ] && ! { [ -f "$b" ] && [ -x "$b" ]; }; then
      echo "run-arm.sh: refused: ${NAMES[i]}=${!NAMES[i]} is not a program (no executable file $b); nothing was touched" >&2
      exit 2
    fi
    if [ "$BUILD" = 0 ] && ! { [ -f "$b" ] && [ -x "$b" ]; }; then
      echo "run-arm: $b is not built (run this script without --no-build to build it); nothing was touched" >&2
      exit 1
    fi
  done
  # One CPU each for stagehand, helmsman's control and its service threads (and the
  # wake-up measurement). A CPU this script pins is held for the run by a lock on a file of
  # its own (qzv-run-arm-cpu<n>.lock; the running script and its programs hold it), so a
  # second run-arm.sh does not pin the same CPUs: ARM_CPUS naming a CPU in use is refused,
  # and without ARM_CPUS the CPUs in use are passed over for the next free ones.
  # The locks lie in a folder that no other user can change: /run/qzv-run-arm for root
  # (the folder QZV_RUN_ARM_LOCKS names otherwise; another user's: in $XDG_RUNTIME_DIR, or
  # /tmp/qzv-run-arm-<uid>). A folder that another user may change (it or a folder above
  # it writable by others without the sticky bit of /tmp, or owned by another user) is
  # refused. A lock file is made by this script alone (mode 600: no other user reads,
  # rewrites or holds it) and used only when it is a plain file of this user's that no
  # link leads to: a link, a FIFO or another user's file there is a CPU in use, never
  # opened through. So nothing planted there by another user is written or changed.
  if [ -n "${QZV_RUN_ARM_LOCKS:-}" ]; then LOCKS=$QZV_RUN_ARM_LOCKS
  elif [ "$(id -u)" = 0 ]; then LOCKS=/run/qzv-run-arm
  elif [ -n "${XDG_RUNTIME_DIR:-}" ]; then LOCKS=$XDG_RUNTIME_DIR/qzv-run-arm
  else LOCKS=/tmp/qzv-run-arm-$(id -u); fi
  # lock_check folder | <file name>: the folder, or the lock file (made when missing), fit
  # for use; else the reason on stdout and status 1.
  lock_check() {
    python3 - "$LOCKS" "$1" <<'PY'
import os, stat, sys
folder, what = sys.argv[1], sys.argv[2]
me = os.geteuid()
def bad(why):
    print(why)
    sys.exit(1)
if what == "folder":
    # The folder and every folder above it: none that another user can change.
    path = os.path.abspath(folder)
    while True:
        try:
            st = os.lstat(path)
        except OSError as e:
            bad(f"{path}: {e.strerror}")
        if not stat.S_ISDIR(st.st_mode):
            bad(f"{path} is not a folder")
        if st.st_uid not in (me, 0):
            bad(f"{path} belongs to another user")
        if st.st_mode & 0o022 and not st.st_mode & stat.S_ISVTX:
            bad(f"{path} may be changed by other users")
        if path == "/":
            break
        path = os.path.dirname(path)
    sys.exit(0)
path = os.path.join(folder, what)
try:
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600))
except FileExistsError:
    pass
except OSError as e:
    bad(e.strerror)
try:
    # Never through a link, never waiting on a FIFO.
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
except OSError as e:
    bad("not a plain file" if e.errno == 40 else e.strerror)
st = os.fstat(fd)
if not stat.S_ISREG(st.st_mode):
    bad("not a plain file")
if st.st_uid != me:
    bad("another user's file")
if st.st_nlink != 1:
    bad("a file with other names (hard links)")
if st.st_mode & 0o077:
    os.fchmod(fd, 0o600)
os.close(fd)
PY
  }
  LOCKS_CHECKED=0
  locks_folder() {
    [ "$LOCKS_CHECKED" = 0 ] || return 0
    local why
    [ -e "$LOCKS" ] || mkdir -m 0755 -- "$LOCKS" 2>/dev/null || true
    if ! why=$(lock_check folder); then
      echo "run-arm.sh: refused: the folder of the CPU locks cannot be trusted: $why; QZV_RUN_ARM_LOCKS names another (one only you can change), or ARM_CPUS=none pins nothing" >&2
      exit 1
    fi
    LOCKS_CHECKED=1
  }
  cpu_lock() {
    local lock=$LOCKS/qzv-run-arm-cpu$1.lock fd
    locks_folder
    lock_check "qzv-run-arm-cpu$1.lock" >/dev/null || return 1
    # The file checked is this user's own in a folder no other user can change: it is
    # still there, and still it. One that cannot be opened all the same is a CPU in use.
    fd=
    { exec {fd}<"$lock"; } 2>/dev/null || true
    [ -n "$fd" ] || return 1
    if ! flock -n "$fd"; then
      exec {fd}<&-
      return 1
    fi
    printf 'pid %s, run folder %s, since %s\n' "$$" "$RUN" "$(date '+%F %T')" >"$lock" 2>/dev/null || true
  }
  # Who holds a CPU, from its lock's first line: only a plain file is read (a FIFO would
  # never answer, a link could show any file's first line).
  cpu_user() {
    local lock=$LOCKS/qzv-run-arm-cpu$1.lock
    if [ -f "$lock" ] && [ ! -L "$lock" ] && [ -s "$lock" ]; then head -n1 "$lock" 2>/dev/null || echo "owner unknown"; else echo "owner unknown"; fi
  }
  # The folder of the CPU locks, where this run takes any, is checked before the run
  # folder is claimed.
  if [ "${CPUS[0]:-}" != none ] && { [ ${#CPUS[@]} -ge 3 ] || [ ${#ALLOWED[@]} -ge 4 ]; }; then
    locks_folder
  fi
  # The run folder is claimed before anything is built or removed: a folder this script
  # did not make, or one a running cell uses, is refused untouched. The lock (descriptor
  # 9) goes along into the namespaces and to both programs.
  run_folder_claim run-arm.sh "$RUN" "$ROOT"
  RUN=$QZV_RUN_FOLDER  # the path checked, its links resolved
  if [ "$BUILD" = 1 ]; then
    # A stop while it installs or builds ends the installation or the build with the
    # script (status 130, 143 or 129).
    run_step "the package installation" bash scripts/deps.sh
    run_build bash scripts/build.sh "${TARGETS[@]}"
    for b in "${BINARIES[@]}"; do
      [ -f "$b" ] && [ -x "$b" ] || { echo "run-arm: $b was not made by the build" >&2; exit 1; }
    done
  fi
  if [ -z "${ARM_CPUS:-}" ]; then
    n=${#ALLOWED[@]}
    if [ "$n" -ge 4 ]; then
      busy=()
      for ((i = n - 1; i >= 0 && ${#CPUS[@]} < 3; i--)); do
        if cpu_lock "${ALLOWED[i]}"; then CPUS+=("${ALLOWED[i]}"); else busy+=("${ALLOWED[i]}"); fi
      done
      if [ ${#busy[@]} -gt 0 ]; then
        owner="owner unknown"
        for b in "${busy[@]}"; do
          owner=$(cpu_user "$b")
          [ "$owner" = "owner unknown" ] || break
        done
        echo "CPUs ${busy[*]} are pinned by another run-arm.sh ($owner): this run takes others"
      fi
      if [ ${#CPUS[@]} -lt 3 ]; then
        echo "fewer than 3 CPUs are free of other runs: nothing pinned"
        CPUS=()
      fi
    fi
  elif [ "${CPUS[0]}" != none ]; then
    for c in "${CPUS[@]}"; do
      if ! cpu_lock "$c"; then
        echo "run-arm.sh: refused: CPU $c is pinned by another run-arm.sh ($(cpu_user "$c")); give this run other CPUs (ARM_CPUS=\"S C V\") or ARM_CPUS=none" >&2
        exit 1
      fi
    done
  fi
  START_STAGE=emptying
  run_folder_empty "$RUN"
  START_STAGE=filling
  cp -r config/sample/. "$RUN/"
  # The bus: the sample's, or a copy of it (its slaves' files beside it) whose arm carries
  # ARM_PAYLOAD_KG at its flange.
  if [[ "$ARM_PAYLOAD_KG" =~ [1-9] ]]; then
    mkdir "$RUN/bus"
    cp stagehand/ecat/fixtures/* "$RUN/bus/"
    echo "payload $ARM_PAYLOAD_KG 0 0 0.05" >>"$RUN/bus/arm_bus.txt"
    echo "the simulated arm carries $ARM_PAYLOAD_KG kg at its flange that the controllers' models do not know"
  fi
  # helmsman reports its arm driver lost after ten bus cycles without an arm state
  # (at least its default of 20 ms), so a slow bus cycle is not taken for a loss;
  # ARM_STATE_TIMEOUT_MS sets another bound (the tests of the programs' ends give a
  # shared, loaded machine more, since they judge the ends, not the link's timing).
  LOST_MS=$(( BUS_CYCLE_US * 10 / 1000 ))
  [ "$LOST_MS" -ge 20 ] || LOST_MS=20
  [ -z "${ARM_STATE_TIMEOUT_MS:-}" ] || LOST_MS=$ARM_STATE_TIMEOUT_MS
  sed -i "s#<comm_type>Middleware</comm_type>#&\n        <arm_state_timeout_ms>$LOST_MS</arm_state_timeout_ms>#" \
    "$RUN/specs/zarnikArmCell.xml"
  # The run folder as the user sees it (inside, a run folder under /tmp lies under /tmp/host).
  RUN_SHOWN=$RUN
  STAGEHAND_CPU= WAKEUP_CPU= AWAKE_CPUS= PINNED_CPUS=
  if [ "${CPUS[0]:-none}" != none ] && [ ${#CPUS[@]} -ge 3 ]; then
    STAGEHAND_CPU=${CPUS[0]}
    PINNED_CPUS=$(printf '%s\n' "${CPUS[@]:0:4}" | awk '!seen[$0]++' | paste -sd ' ')
    [ "$ARM_KEEP_AWAKE" = 0 ] || AWAKE_CPUS=$PINNED_CPUS
    # What the machine takes from the control cycle's own CPU is what a stall of helmsman
    # can be compared with; a fourth CPU given names another.
    WAKEUP_CPU=${CPUS[3]:-${CPUS[1]}}
    sed -i "s#</robot>#&\n    <control_cpu>${CPUS[1]}</control_cpu>\n    <service_cpu>${CPUS[2]}</service_cpu>#" \
      "$RUN/specs/zarnikArmCell.xml"
    echo "CPUs: stagehand ${CPUS[0]}, helmsman control ${CPUS[1]}, service ${CPUS[2]}"
  fi
  export STAGEHAND_BIN=$STAGEHAND HELMSMAN_BIN=$HELMSMAN PROBE_BIN=$PROBE WAKEUP_BIN=$WAKEUP RUN_DIR=$RUN DEMO_PLAN ARM_PAYLOAD_KG \
    PLAN_LIMIT_S BUS_CYCLE_US LOST_MS MODE MEASURE_S STAGEHAND_CPU WAKEUP_CPU AWAKE_CPUS PINNED_CPUS RUN_SHOWN
  # A private network namespace, and in it a private mount namespace for /tmp: the part
  # inside is this script again, in a session (and process group) of its own, which a stop
  # of this script's group (timeout, a service manager, kill -- -<group>, Ctrl-C typed)
  # does not reach. This process owns the stop: it passes each one on to that part's main
  # process alone, once that part has its traps in place (it catches SIGTERM), which
  # carries out the first (a second changes nothing): it ends both programs the normal way
  # and tells their end, and this process ends with its status. Killed, this process takes the inside
  # part with it as on SIGTERM (its parent's death signal).
  export QZV_RUN_ARM_INSIDE=1
  SUP_STOP= SUP_SIGNALLED=0 INSIDE_PID= INSIDE_STARTED=
  # The inside part still runs (it is this script's child: its id is its own until it is
  # waited for) and catches SIGTERM.
  # (Read by builtins alone: a stop's trap starts no process, so the trap's code never
  # runs again in one just started.)
  inside_ready() {
    local t key value caught=
    run_folder_start_of "$INSIDE_PID" t
    [ -n "$t" ] && [ "$t" = "$INSIDE_STARTED" ] || return 1
    { while read -r key value; do [ "$key" != SigCgt: ] || { caught=$value; break; }; done <"/proc/$INSIDE_PID/status"; } 2>/dev/null
    [ -n "$caught" ] && (( (16#$caught >> 14) & 1 ))
  }
  sup_pass() {
    local sig=$SUP_STOP
    [ -n "$sig" ] && [ "$sig" != passed ] && [ -n "$INSIDE_PID" ] || return 0
    inside_ready || return 0
    SUP_STOP=passed
    kill -"$sig" "$INSIDE_PID" 2>/dev/null || true
  }
  sup_signal() {
    SUP_SIGNALLED=1
    SUP_STOP=$1
    sup_pass
  }
  trap 'sup_signal INT' INT
  trap 'sup_signal HUP' HUP
  trap 'sup_signal TERM' TERM
  set +e
  # A command started in the background ignores SIGINT and SIGQUIT unless told otherwise,
  # and a shell cannot trap what it was started ignoring.
  ( trap - INT QUIT; exec setsid setpriv --pdeathsig TERM bash testsupport/netns/netns-run.sh bash -c '
    unshare --mount true 2>/dev/null || { echo "run-arm: SKIP: cannot make a private mount namespace for /tmp" >&2; exit 77; }
    exec unshare --mount bash "$0" --inside' "$ROOT/scripts/run-arm.sh" ) <&0 &
  INSIDE_PID=$!
  run_folder_start_of "$INSIDE_PID" INSIDE_STARTED
  rc=0 first=1
  while :; do
    # A stop that came before the inside part took its signals is passed on once it does.
    if [ -n "$SUP_STOP" ] && [ "$SUP_STOP" != passed ]; then
      sup_pass
      run_folder_start_of "$INSIDE_PID" t
      if [ "$SUP_STOP" != passed ] && [ -n "$t" ]; then sleep 0.05; continue; fi
    fi
    SUP_SIGNALLED=0
    r=0
    wait "$INSIDE_PID" || r=$?
    # A wait cut short by a stop's trap is waited again (for an inside part that ended
    # meanwhile it gives that part's status); 127 then: it was had already.
    [ "$first" = 1 ] || [ "$r" != 127 ] || break
    rc=$r first=0
    [ "$SUP_SIGNALLED" = 1 ] || break
  done
  exit "$rc"
fi

# ---- inside the namespaces
# A fresh /tmp; the machine's own stays reachable under /tmp/host for paths in it.
cd /tmp
if ! mount -t tmpfs -o mode=1777 tmpfs /tmp || ! mkdir /tmp/host ||
  ! mount --no-canonicalize --bind /proc/self/cwd /tmp/host; then
  echo "run-arm: SKIP: cannot give the programs a private /tmp" >&2
  exit 77
fi
host_path() { case "$1" in /tmp | /tmp/*) printf '/tmp/host%s\n' "${1#/tmp}" ;; *) printf '%s\n' "$1" ;; esac; }
# A path of the run folder as the user outside the namespaces opens it.
shown() { case "$1" in "$RUN" | "$RUN"/*) printf '%s\n' "${RUN_SHOWN:-$RUN}${1#"$RUN"}" ;; *) printf '%s\n' "$1" ;; esac; }
ROOT=$(host_path "$ROOT")
RUN=$(host_path "$RUN")
STAGEHAND_BIN=$(host_path "$STAGEHAND_BIN")
HELMSMAN_BIN=$(host_path "$HELMSMAN_BIN")
PROBE_BIN=$(host_path "$PROBE_BIN")
WAKEUP_BIN=$(host_path "$WAKEUP_BIN")
cd "$RUN"
mkdir -p firmware_update
echo STATE_NORMAL >firmware_update/firmware_state.txt
# The programs' CPUs were chosen above (none on a small machine: nothing is pinned).
SOUT=$RUN/stagehand.out
HOUT=$RUN/helmsman.out
FIFO=$RUN/console
mkfifo "$FIFO"

# A CPU of a virtual machine that idles is halted, and the host runs it again only when
# it gets to it: a wake-up on it (the bus job's timer, the state's receipt, the control
# cycle) waits for the host as well. Measured beside 8 busy loops: the wake-up at FIFO
# 99 on an idle CPU p50 20-26 us, max up to 1.3 ms; on a CPU kept busy p50 7-9 us; the
# demo ended 7 of 10 times, 10 of 10 with its CPUs kept busy. So while the programs run,
# each CPU pinned for them runs a spinner at the lowest priority (SCHED_IDLE): every
# thread of theirs pre-empts it at once, and the CPU never halts. It is what idle=poll
# does for a real-time CPU, for the run's length only.
KEEPERS=()
start_keepers() {
  local c
  for c in $AWAKE_CPUS; do
    run_folder_starting
    chrt -i 0 taskset -c "$c" bash -c 'trap "exit 0" TERM; while :; do :; done' qzv-keep-awake "$c" "$RUN" \
      </dev/null >/dev/null 2>&1 &
    KEEPERS+=("$!")
    run_folder_started "$!"
  done
  [ -z "$AWAKE_CPUS" ] || echo "CPUs $AWAKE_CPUS kept from idling while the programs run (a spinner each at the lowest priority; ARM_KEEP_AWAKE=0: not)"
}

# This machine's own stalls while the programs run, in every mode: a thread at FIFO 99 on
# each CPU pinned for them (none pinned: one thread) wakes every 1 ms and notes how late
# it comes (wakeup_latency --stalls; not measured where it is not built). Its figures so
# far lie in stalls.txt of the run folder, renewed every 100 ms: a run that ends on
# missed commands or a lost arm driver names them, and where they were past the arm's
# watch (5 missing commands in a row, 20 in 100) it names the machine, not the programs.
# Every run's end says them on a line of its own.
STALL_PID=
STALL_FILE=$RUN/stalls.txt
start_stall_watch() {
  [ -z "$STALL_PID" ] && [ -f "$WAKEUP_BIN" ] && [ -x "$WAKEUP_BIN" ] || return 0
  local cpus=${PINNED_CPUS// /,}
  rm -f "$STALL_FILE"
  run_folder_starting
  "$WAKEUP_BIN" --stalls "$BUS_CYCLE_US" "$STALL_FILE" ${cpus:+"$cpus"} </dev/null >"$RUN/stalls.out" 2>&1 &
  STALL_PID=$!
  run_folder_started "$STALL_PID"
}
stall_figure() { awk -v k="$1" '$1 == k { sub(/^[^ ]* /, ""); print; exit }' "$STALL_FILE" 2>/dev/null || true; }
# The figures as of now: the next renewal is waited for (at most 2 s, and not once the
# measurement has ended), so that a stall just before the failure is in them.
stall_fresh() {
  local first i=0
  first=$(stall_figure stall_update)
  [ -n "$STALL_PID" ] && running "$STALL_PID" || return 0
  while [ "$(stall_figure stall_final)" != 1 ] && [ "$(stall_figure stall_update)" = "$first" ] && [ "$i" -lt 20 ] &&
    running "$STALL_PID"; do
    sleep 0.1
    i=$((i + 1))
  done
}
# What the machine's stalls say of a run's missed commands or lost arm state (empty where
# they were not measured).
machine_said() {
  stall_fresh
  local text
  text=$(stall_figure stall_text)
  [ -n "$text" ] || return 0
  if [ "$(stall_figure stall_past_watch)" = 1 ]; then
    local where=
    [ -z "$PINNED_CPUS" ] || where=" on each of the programs' CPUs $PINNED_CPUS"
    printf '%s' "this machine's own stalls in this run were past the arm's watch of 5 missing commands in a row," \
      " 20 in 100 ($text; a FIFO 99 thread$where woke that late):" \
      " the machine could not hold the ${BUS_CYCLE_US} us bus cycle; "
    if [ "$BUS_CYCLE_US" -lt 2000 ]; then echo "BUS_CYCLE_US=2000 runs on a busy machine"
    elif [ "$BUS_CYCLE_US" -lt 4000 ]; then echo "try BUS_CYCLE_US=4000, or run it with less other work"
    else echo "run it with less other work"; fi
  else
    echo "this machine's own stalls in this run stayed within the arm's watch ($text)"
  fi
}
# Past the watch: the machine is the cause, and the advice is the machine's.
machine_past_watch() { stall_fresh; [ "$(stall_figure stall_past_watch)" = 1 ]; }
stop_stall_watch() {
  [ -n "$STALL_PID" ] || return 0
  local pid=$STALL_PID i=0 text
  STALL_PID=
  run_folder_signal TERM "$pid"
  while running "$pid" && [ "$i" -lt 30 ]; do sleep 0.1; i=$((i + 1)); done
  run_folder_signal KILL "$pid"
  wait "$pid" 2>/dev/null || true
  REAPED+="$pid "
  text=$(machine_said)
  [ -z "$text" ] || say "$text"
}

# The script's own work (its looks at the programs' output, each a fork and an exec) is
# kernel work of a normal-priority process, which a real-time thread on the same CPU
# waits for on a kernel without pre-emption (preempt=none, as on this virtual machine):
# measured, helmsman's receipt of an arm state waited 2.5 ms on its service CPU for this
# script's shell. So while the programs run, the script and what it starts keep off the
# CPUs pinned for them; each program itself starts on the script's own CPUs.
# The CPUs a process may run on ("0,1,…"; empty once it has ended).
cpus_of() { python3 -c 'import os, sys; print(",".join(map(str, sorted(os.sched_getaffinity(int(sys.argv[1]))))))' "$1" 2>/dev/null || true; }
SCRIPT_CPUS=$(cpus_of $$)
OFF_CPUS=
[ -z "${PINNED_CPUS:-}" ] || OFF_CPUS=$(python3 -c '
import os, sys
pinned = {int(c) for c in sys.argv[1].split()}
print(",".join(map(str, sorted(os.sched_getaffinity(0) - pinned))))' "$PINNED_CPUS")
script_cpus() {  # all | off
  [ -n "$OFF_CPUS" ] || return 0
  local list=$SCRIPT_CPUS
  [ "$1" = all ] || list=$OFF_CPUS
  taskset -pc "$list" $$ >/dev/null 2>&1 || echo "run-arm: this script's CPUs cannot be set to $list; it runs on" 2>/dev/null || true
}
# 1 while the programs run as started (helmsman's end is then the arm's planned end);
# 0 once this script killed helmsman on purpose (--faults).
PLANNED_END_DUE=0
# The first line of stagehand's output on the demo's end, once the script began it.
END_FROM=
start_both() {
  script_cpus all
  start_stall_watch
  # stagehand in a session of its own: a signal to this part's process group never
  # reaches it, which would end the bus under a moving arm; the script ends stagehand once
  # helmsman has ended (on_signal). setsid runs it in this same process (a background job
  # is no group leader), so SPID is its id. (A stop of the script's caller's group does
  # not reach this part at all: the script passes it on to this process alone.)
  run_folder_starting
  local bus=$ROOT/stagehand/ecat/fixtures/arm_bus.txt
  [ ! -e "$RUN/bus/arm_bus.txt" ] || bus=$RUN/bus/arm_bus.txt  # with ARM_PAYLOAD_KG
  setsid "$STAGEHAND_BIN" -eni "$bus" -cfg ARM0001/arm_driver_param.xml \
    -i8254x 1 1 -t 0 -b "$BUS_CYCLE_US" ${STAGEHAND_CPU:+-a "$STAGEHAND_CPU"} >"$SOUT" 2>&1 &
  SPID=$!
  run_folder_started "$SPID"
  say "stagehand runs as pid $SPID: kill -USR1 $SPID presses the simulated safety board's e-stop, kill -USR2 $SPID releases it"
  run_folder_starting
  "$HELMSMAN_BIN" "$RUN/specs/" zarnikArmCell.xml <"$FIFO" >"$HOUT" 2>&1 &
  HPID=$!
  run_folder_started "$HPID"
  exec 3>"$FIFO"
  PLANNED_END_DUE=1
  script_cpus off
  run_folder_watch "$SPID" "$HPID" ${KEEPERS[@]+"${KEEPERS[@]}"} ${STALL_PID:+"$STALL_PID"}
}
SPID=
HPID=

# Stops a program (SIGTERM, then SIGKILL after 10 s); its exit status. Only a program
# that is still the process this script started is signalled (run_folder_signal).
# One already ended and waited for gives 127: bash would give its status again, such as
# the 137 of a helmsman killed on purpose (--faults).
REAPED=" "
stop_pid() {
  local pid=$1 i=0 rc=0
  [ -n "$pid" ] && [[ "$REAPED" != *" $pid "* ]] || return 127
  if kill -0 "$pid" 2>/dev/null; then
    run_folder_signal TERM "$pid"
    while running "$pid" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    run_folder_signal KILL "$pid"
  fi
  wait "$pid" 2>/dev/null || rc=$?
  REAPED+="$pid "
  return $rc
}
PRB_PID=
WK_PID=
stop_all() {
  run_folder_unwatch
  { exec 3>&-; } 2>/dev/null || true
  [ -z "$PRB_PID" ] || stop_pid "$PRB_PID" || true
  [ -z "$WK_PID" ] || stop_pid "$WK_PID" || true
  stop_pid "$HPID" || true
  stop_pid "$SPID" || true
  stop_stall_watch
  local k
  for k in ${KEEPERS[@]+"${KEEPERS[@]}"}; do stop_pid "$k" || true; done
  KEEPERS=()
}
# The script's status: a run that failed keeps its failure's (FAIL_RC: 1, or 2 for a
# refused plan), whatever stop follows; a stop (STOP_RC) gives 0; else the status the
# script ends with. It is set again in the EXIT trap, which runs however the script ends
# (a stop that meets one of bash's command substitutions may make bash end the script
# its own way, with status 2, after the stop's trap began).
FAIL_RC=
STOP_RC=
PLAN_STARTED=0
# However the script ends (a failed command included), the watcher is ended and so is
# any program still running, before the script's end.
on_exit() {
  local rc=$?
  [ -n "$STOP_RC" ] || [ "$rc" = 0 ] || FAIL_RC=${FAIL_RC:-$rc}
  stop_all
  exit "${FAIL_RC:-${STOP_RC:-$rc}}"
}
trap on_exit EXIT
# Ctrl-C (or SIGTERM, or a closed terminal): both programs end the normal way, the plan
# log is described, the script ends with status 0 (see on_exit). A terminal that is gone
# refuses the messages (EIO), which stops nothing. Where helmsman held the arm with
# stagehand running, its end commands the arm's planned end: stagehand is given the time
# of its stop to engage the brakes before it is ended, the end is shown as at the demo's
# end (helmsman's own lines on it, stagehand's planned end, stop and brakes), and an end
# whose brakes did not engage at rest fails the run (status 1).
on_signal() {
  # One stop: a second one changes nothing (the inside part gets one from the script, but
  # a killed script's death signal may follow it).
  trap '' INT TERM HUP
  # Neither program started yet: a stop before the programs started (the spinners that
  # keep their CPUs awake are ended with it).
  if [ -z "$SPID$HPID" ]; then
    STOP_RC=$2
    stop_all
    start_stop "$1" "$2"
  fi
  STOP_RC=0
  say ""
  say "stopping helmsman and stagehand ($1)"
  # helmsman first (its own end stops the arm, then commands its planned end), then
  # stagehand; each one's status, and helmsman's end time from the stop. A program that
  # did not end with status 0 fails the run (one already ended and waited for: 127).
  run_folder_unwatch
  { exec 3>&-; } 2>/dev/null || true
  local t0 rc who pid judge=0 from began i limit brakes problem
  if [ "$PLANNED_END_DUE" = 1 ] && running "$SPID" && grep -qF "[PT_TRANSITION] - from NULL to Hold" "$HOUT" 2>/dev/null; then
    judge=1
  fi
  # stagehand's lines on this end: from the demo's end on once it began, else from
  # helmsman's take-over of the arm (its last "Commands began"), else from its first line
  # (it began no commands yet). Not from the signal's own moment: this trap runs only once
  # the script's current command ends, and a helmsman that a signal reached by another way
  # (one to every process, as a machine's shutdown sends) may have ended meanwhile, so the
  # planned end and its brakes may already stand in stagehand's log when the trap begins.
  # Every command of this trap tells or ends something: none may fail (set -e holds here
  # too) and so end it early, such as a grep that finds nothing.
  began=1
  from=${END_FROM:-}
  if [ -z "$from" ]; then
    from=$({ grep -nF '[COMM] Commands began' "$SOUT" 2>/dev/null || true; } | tail -n 1 | cut -d: -f1)
    [ -n "$from" ] || began=0
    from=$((${from:-0} + 1))
  fi
  t0=$(date +%s%N)
  for who in helmsman stagehand; do
    pid=$HPID
    if [ "$who" = stagehand ]; then
      pid=$SPID
      # A stop before stagehand took helmsman's commands: it takes no planned end of theirs
      # then (none in its log once helmsman has ended), and no brakes are to engage.
      if [ "$judge" = 1 ] && [ "$began" = 0 ] &&
        [ -z "$(first_from "$SOUT" "$from" '\[COMM\] The controller ends its control as planned')" ]; then
        judge=0
        say "  the stop came before the arm's commands began (stagehand logged no \"[COMM] Commands began\"): no planned end to judge"
      fi
      # Its planned end, bounded as at the demo's end (10 s and the arm's stop time).
      limit=$((10 + (705 * BUS_CYCLE_US + 999999) / 1000000))
      i=0
      while [ "$judge" = 1 ] && running "$SPID" && [ "$i" -lt $((limit * 10)) ] &&
        [ -z "$(first_from "$SOUT" "$from" '\[COMM\] brakes engaged|\[SYSTEM STATE\] Cat\.0 Stop')" ]; do
        sleep 0.1
        i=$((i + 1))
      done
    fi
    rc=0
    stop_pid "$pid" || rc=$?
    [ "$rc" = 127 ] && continue
    say "  $who ended (status $rc, $(awk -v n="$(date +%s%N)" -v t="$t0" 'BEGIN { printf "%.2f", (n - t) / 1e9 }') s after the stop)"
    [ "$rc" = 0 ] || FAIL_RC=${FAIL_RC:-1}
  done
  stop_all
  say "both programs ended"
  if [ "$judge" = 1 ]; then
    end_lines "$from"
    brakes=$(first_from "$SOUT" "$from" '\[COMM\] brakes engaged')
    problem=$(brakes_problem "$brakes")
    [ -n "$problem" ] || problem=$(helmsman_end_problem "${HMARK:-0}")
    if [ -n "$problem" ]; then
      FAIL_RC=${FAIL_RC:-1}
      printf 'run-arm failed: %s\n' "$problem" >&2 2>/dev/null || true
    fi
  fi
  # A stop once helmsman logged the plan's end does not undo the finished plan. (tail may
  # meet the end of a grep that found it: a long log after it is no failure.)
  if [ -n "${HMARK:-}" ] && { tail -n +$((HMARK + 1)) "$HOUT" 2>/dev/null || true; } | grep -qF "plan [$DEMO_PLAN] finished"; then
    plan_log_summary "${FAIL_OUTCOME:-finished; then both programs were stopped by $1}"
  else
    plan_log_summary "${FAIL_OUTCOME:-stopped by $1}"
  fi
  exit "${FAIL_RC:-$STOP_RC}"
}
# helmsman's own lines on its end (the planned end commanded, or its warning that the arm
# was not at rest or that the arm's state did not show the planned end), then stagehand's
# from line $1 on (its planned end, a stop, missed commands, its brakes), as at the demo's end.
end_lines() {
  local l
  while IFS= read -r l; do say "  helmsman: $l"; done < <(grep -E "the arm's planned end is commanded|the arm is not at rest|the arm's state does not show its planned end" "$HOUT" 2>/dev/null | demo_log_text)
  while IFS= read -r l; do say "  stagehand: $l"; done < <(tail -n +"$1" "$SOUT" 2>/dev/null |
    grep -E '\[COMM\] The controller ends its control as planned|\[COMM\] Missed messages|\[SYSTEM STATE\] Cat\.[01] Stop|\[COMM\] brakes engaged' | demo_log_text)
}
# What is wrong with the arm's brakes at an end, given stagehand's line on them (empty:
# none): nothing when they engaged at rest, below the arm's rest speed ARM_REST_SPEED
# (scripts/lib/arm-rest.sh; the line rounds to 4 decimals, so a speed just below reads as
# the rest speed itself); a speed that reads as no number is no rest.
# Brakes that engaged at the stop's bound (stagehand's 705th cycle of the planned end, whatever
# the arm does) did not engage at rest, however slow the arm was by then.
# stagehand's Cat.1 stop closes the brakes in this cycle of the planned end whatever the arm
# does (its arm driver's kCat1BrakeCycle).
ARM_STOP_BOUND_CYCLES=705
brakes_problem() {
  local speed cycles
  if [ -z "$1" ]; then
    echo "the arm's brakes did not engage before stagehand ended"
    return 0
  fi
  speed=$(sed -n 's/.*largest joint speed \([^ ]*\) rad\/s.*/\1/p' <<<"$1")
  cycles=$(sed -n 's/.*brakes engaged \([0-9]*\) cycles into the planned end.*/\1/p' <<<"$1")
  if ! awk -v s="$speed" -v rest="$ARM_REST_SPEED" 'BEGIN { exit !(s ~ /^[0-9]+(\.[0-9]+)?$/ && s + 0 <= rest + 0) }'; then
    echo "the arm's brakes engaged at ${speed:-an unknown speed} rad/s, on a moving arm"
  elif [ -n "$cycles" ] && [ "$cycles" -ge "$ARM_STOP_BOUND_CYCLES" ]; then
    echo "the arm's brakes engaged at the stop's bound, $cycles cycles into the planned end: the arm did not come to rest in its stop"
  fi
}
# What is wrong with helmsman's side of an end, from its output after line $1: its warning
# that the arm was not at rest when its stop time ran out (its planned end then commanded on
# a moving arm), or a fault it went to (a torque command beyond a joint's limit, a lost arm
# driver), with the fault's first report.
helmsman_end_problem() {
  local line
  line=$({ tail -n +$(($1 + 1)) "$HOUT" 2>/dev/null || true; } | grep -m 1 -F "the arm is not at rest" | demo_log_text || true)
  if [ -n "$line" ]; then
    echo "helmsman's stop did not bring the arm to rest in its stop time: $line"
    return 0
  fi
  line=$({ tail -n +$(($1 + 1)) "$HOUT" 2>/dev/null || true; } | grep -m 1 -F "to [FAULT]" || true)
  [ -n "$line" ] || return 0
  echo "helmsman went to its fault state: $({ tail -n +$(($1 + 1)) "$HOUT" 2>/dev/null || true; } |
    grep -m 1 -iE "\[error\]|exceeded|fault" | demo_log_text || true)"
}
# A stop while a program is being started is carried out once its id is noted
# (run_folder_stop): else it would leave that program running, and wait for it for ever.
trap 'run_folder_stop on_signal Ctrl-C 130' INT
trap 'run_folder_stop on_signal SIGTERM 143' TERM
trap 'run_folder_stop on_signal "a closed terminal" 129' HUP
# Progress lines; a terminal that went away meanwhile does not end the script here.
say() { printf '%s\n' "$*" 2>/dev/null || true; }
# What the plan log holds and how the plan ended, once the plan had started (once). It
# counts as told only once it is printed: a stop while it is made (it reads the whole
# plan log) runs the stop's trap, whose own line it then is.
FAIL_OUTCOME=
plan_log_summary() {
  [ "$PLAN_STARTED" = 1 ] || return 0
  local line
  line=$(demo_plan_log_summary "$RUN" "$DEMO_PLAN" "$1" "${RUN_SHOWN:-$RUN}") || true
  say "$line"
  PLAN_STARTED=2
}

# Waits until the file shows the text (or the program is gone); false on timeout.
# While WATCH is 1 a stop of the arm by either program fails the run at once.
wait_for() {
  local file=$1 text=$2 pid=$3 limit=$4 i=0
  while ! grep -qF -- "$text" "$file"; do
    check_stops
    kill -0 "$pid" 2>/dev/null || return 1
    i=$((i + 1))
    [ "$i" -gt $((limit * 10)) ] && return 1
    sleep 0.1
  done
}
# The run failed: the reason (a program that refused its arguments or its configuration
# with its own reason first), both programs' last lines, both ended, then what the plan log
# holds once the plan had started; status 1.
fail() {
  FAIL_RC=1
  FAIL_OUTCOME=${2:-${SAG_OUTCOME:-failed}}
  local why
  [ -z "${SAG:-}" ] || echo "run-arm failed: $SAG" >&2
  echo "run-arm failed: $1" >&2
  why=$(first_from "$SOUT" 1 'Syntax error')
  [ -z "$why" ] || echo "stagehand refused its arguments: $why" >&2
  why=$(first_from "$HOUT" 1 'Could not open config file|cannot parse|is incomplete')
  [ -z "$why" ] || running "$HPID" || echo "helmsman: $why" >&2
  echo "--- stagehand (last lines of $(shown "$SOUT"))" >&2
  tail -n 25 "$SOUT" >&2 || true
  echo "--- helmsman (last lines of $(shown "$HOUT"))" >&2
  tail -n 25 "$HOUT" >&2 || true
  stop_all
  plan_log_summary "$FAIL_OUTCOME"
  exit 1
}

# What to try when helmsman cannot answer every arm state within the cycle in use; the
# machine's own stalls first where they were past the arm's watch.
slow_advice() {
  if machine_past_watch; then
    machine_said
    return 0
  fi
  local said
  said=$(machine_said)
  printf '%s' "${said:+$said; }"
  if [ "$BUS_CYCLE_US" -lt 2000 ]; then
    echo "a slower or busy machine needs BUS_CYCLE_US=2000 or 4000"
  elif [ "$BUS_CYCLE_US" -lt 4000 ]; then
    echo "at ${BUS_CYCLE_US} us this machine is still too slow or busy: try BUS_CYCLE_US=4000, or a machine with less other work"
  else
    echo "even at ${BUS_CYCLE_US} us this machine is too slow or busy: run it with less other work"
  fi
}
# What to try when helmsman heard no arm state within its bound (LOST_MS, ten bus cycles).
lost_advice() {
  if ! running "$SPID"; then
    echo "stagehand had ended (its output: $(shown "$SOUT"))"
  elif machine_past_watch; then
    echo "stagehand ran on, but its arm states came late: $(machine_said)"
  else
    local said
    said=$(machine_said)
    echo "stagehand ran on, but its arm states came late${said:+ ($said)}: a busy machine (a parallel build, another run) delays them;" \
      "run with less other work, or give helmsman more time, e.g. ARM_STATE_TIMEOUT_MS=$((LOST_MS * 5 > 60000 ? 60000 : LOST_MS * 5)) (now $LOST_MS ms)$([ $((BUS_CYCLE_US * 2)) -gt "$BUS_CYCLE_MAX_US" ] || echo ", or a slower bus cycle, BUS_CYCLE_US=$((BUS_CYCLE_US * 2))")"
  fi
}
# The first line of the file from line `from` on that matches the pattern, without its log prefix.
first_from() { tail -n +"$2" "$1" | grep -E -- "$3" | head -n1 | demo_log_text || true; }
# Why stagehand stopped the arm, named by what its log shows first from line $1 on: its
# own bus job's overrun, when it skipped enough bus cycles (5: the missed commands in a
# row that stop the arm) after helmsman's commands began and before the first missed
# commands (the states went out late, so the commands came late: a single late cycle does
# not explain them); else helmsman's missed commands, or the fault's cause stagehand
# names; empty when its log shows none of them. stagehand's overrun reports count the
# cycles skipped since its start.
stop_cause() {
  local kind text over=
  while IFS=$'\t' read -r kind text; do
    text=$(demo_log_text <<<"$text")
    case "$kind" in
      overrun) over=$text ;;
      missed)
        if [ -n "$over" ]; then
          echo "its own bus job overran ($over) before helmsman's commands went missing ($text): stagehand itself ran late, not helmsman; $(slow_advice)"
        else
          echo "helmsman missed its commands ($text); $(slow_advice)"
        fi ;;
      fault) echo "$text" ;;
    esac
  done < <(awk -v from="$1" '
    function skipped_of(line) { return match(line, /[0-9]+ cycles skipped/) ? substr(line, RSTART) + 0 : 0 }
    NR == from { base = skipped; over = "" }
    /\[BUS CYCLE\] overrun/ { skipped = skipped_of($0); if (NR >= from) over = $0; next }
    /\[COMM\] Commands began/ { base = skipped; over = ""; next }
    NR < from { next }
    /\[COMM\] Missed messages/ { if (over != "" && skipped - base >= 5) print "overrun\t" over; print "missed\t" $0; exit }
    /\[FAULT CAUSE\]/ { print "fault\t" $0; exit }' "$SOUT" 2>/dev/null)
}
# From the start on (WATCH=1) the run fails within a check when either program stops
# the arm or helmsman refuses the plan: stagehand's stop is named with its cause first,
# since helmsman's FAULT and refusal follow from it.
WATCH=0
check_stops() {
  [ "$WATCH" = 1 ] || return 0
  local stop cause refusal
  refusal=$(first_from "$HOUT" 1 'the robot is in FAULT|lost the arm driver|to \[FAULT\]')
  # helmsman's FAULT can reach its log before stagehand's stop that caused it reaches
  # stagehand's (both are written by log threads): give stagehand's a moment.
  [ -z "$refusal" ] || sleep 0.5
  stop=$(first_from "$SOUT" 1 '\[SYSTEM STATE\] Cat\.[01] Stop')
  if [ -n "$stop" ]; then
    WATCH=0
    [[ "$stop" != *"Cat.1 Stop"* ]] || [ -z "$(first_from "$SOUT" 1 '\[E-STOP\] .* button is pressed')" ] || estop_end
    cause=$(stop_cause 1)
    fail "stagehand stopped the arm ($stop)${cause:+: $cause}"
  fi
  if [ -n "$refusal" ]; then
    WATCH=0
    case "$refusal" in
      *"lost the arm driver"*)
        fail "helmsman lost its arm driver: ${refusal#*lost the arm driver: }; $(lost_advice)" ;;
      *) fail "helmsman stopped the arm or refused the plan: $refusal" ;;
    esac
  fi
}
show() { echo "  $1: $(grep -F -- "$2" "$3" | head -n1 | demo_log_text)"; }
# The simulated cell's e-stop was pressed (SIGUSR1 to stagehand) and the board stopped the
# arm (Cat.1) with helmsman alive: both programs run on until the stop's brakes engage (10 s
# and the stop's 705 bus cycles at most), then the run fails (status 1: the plan did not
# finish), naming how the stop ended: brakes at rest before the stop's bound, the arm
# drifting at most ESTOP_DRIFT_RAD from where it first read below the rest speed, the torque
# off after.
ESTOP_DRIFT_RAD=0.02
estop_end() {
  local limit=$((10 + (705 * BUS_CYCLE_US + 999999) / 1000000)) i=0 brakes speed cycles drift problem= pat
  pat='\[COMM\] Torque off|\[SYSTEM STATE\] Cat\.0 Stop'
  while running "$SPID" && [ "$i" -lt $((limit * 10)) ] && [ -z "$(first_from "$SOUT" 1 "$pat")" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  brakes=$(first_from "$SOUT" 1 '\[COMM\] Cat\.1 stop: .*brakes engage')
  speed=$(sed -n 's/.*largest joint speed \([^ ]*\) rad\/s.*/\1/p' <<<"$brakes")
  cycles=$(sed -n 's/.* \([0-9]*\) cycles into \(the stop\|it\).*/\1/p' <<<"$brakes")
  drift=$(sed -n 's/.*drift \([^ ]*\) rad.*/\1/p' <<<"$brakes")
  if [ -z "$brakes" ]; then
    problem="its brakes did not engage"
  elif ! awk -v s="$speed" -v rest="$ARM_REST_SPEED" 'BEGIN { exit !(s ~ /^[0-9]+(\.[0-9]+)?$/ && s + 0 <= rest + 0) }'; then
    problem="its brakes engaged at ${speed:-an unknown speed} rad/s, on a moving arm"
  elif [ -z "$cycles" ] || [ "$cycles" -ge "$ARM_STOP_BOUND_CYCLES" ]; then
    problem="its brakes engaged at the stop's bound (${cycles:-?} cycles into it): the arm did not come to rest in its stop"
  elif ! awk -v d="$drift" -v b="$ESTOP_DRIFT_RAD" 'BEGIN { exit !(d ~ /^[0-9]+(\.[0-9]+)?$/ && d + 0 <= b + 0) }'; then
    problem="the arm drifted ${drift:-an unknown way} rad before its brakes engaged (at most $ESTOP_DRIFT_RAD)"
  elif [ -z "$(first_from "$SOUT" 1 '\[COMM\] Torque off')" ]; then
    problem="the torque did not go off after its brakes"
  fi
  say "  stagehand: $(first_from "$SOUT" 1 '\[E-STOP\] .* button is pressed')"
  [ -z "$brakes" ] || say "  stagehand: $brakes"
  if [ -n "$problem" ]; then
    fail "the e-stop stopped the arm (Cat.1), and $problem" "stopped by the e-stop"
  fi
  fail "the e-stop stopped the arm (Cat.1): its brakes engaged at rest ${cycles} cycles into the stop, the arm drifting $drift rad, then the torque went off" "stopped by the e-stop"
}

# True while the process runs (an ended child not yet waited for counts as ended).
running() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ]
}
# SIGTERM, then its exit status within `limit` seconds in TERM_RC (-1: still running, then killed).
term_status() {
  local pid=$1 limit=$2 i=0
  TERM_RC=0
  run_folder_signal TERM "$pid"
  while running "$pid" && [ $i -lt $((limit * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  if running "$pid"; then
    run_folder_signal KILL "$pid"
    wait "$pid" 2>/dev/null || true
    REAPED+="$pid "
    TERM_RC=-1
    return
  fi
  wait "$pid" 2>/dev/null || TERM_RC=$?
  REAPED+="$pid "
}
# Both started, until helmsman holds the arm.
until_hold() {
  WATCH=1
  wait_for "$SOUT" "[SYSTEM INIT] Waiting for power-on confirmation" "$SPID" 60 || fail "stagehand did not start"
  wait_for "$HOUT" "please input command" "$HPID" 60 || fail "helmsman did not start"
  wait_for "$SOUT" "[SYSTEM STATE] Normal Operation" "$SPID" 60 || fail "the arm did not power on"
  wait_for "$HOUT" "[PT_TRANSITION] - from NULL to Hold" "$HPID" 60 || fail "helmsman did not take the arm over"
}

# Threads of a process at FIFO priority $2 (fields 40 and 41 of a task's stat line).
fifo_threads() {
  cat /proc/"$1"/task/*/stat 2>/dev/null | awk -v p="$2" '{ sub(/^.*\) /, ""); if ($38 == p && $39 == 1) n++ } END { print n + 0 }'
}
# Of those, the threads that may run on CPU $3.
fifo_threads_on_cpu() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
pid, priority, cpu = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
n = 0
for tid in os.listdir(f"/proc/{pid}/task"):
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        if int(fields[37]) == priority and int(fields[38]) == 1 and cpu in os.sched_getaffinity(int(tid)):
            n += 1
    except (OSError, ValueError, IndexError):
        pass  # a thread that ended meanwhile
print(n)
PY
}

# The programs start once the script's traps and what they call are in place.
start_keepers
start_both

if [ "$MODE" = faults ]; then
  echo "both programs on the arm cell, ${BUS_CYCLE_US} us bus cycle (output in $(shown "$RUN"))"
  until_hold
  # The arm link's DDS threads (the arm state's receiver among them) run at FIFO 49,
  # unless this machine refuses real-time scheduling, which helmsman then reports.
  if grep -qF "real-time scheduling is refused" "$HOUT"; then
    echo "  helmsman runs at normal priority (real-time scheduling refused by this machine)"
  else
    n=$(fifo_threads "$HPID" 49)
    [ "$n" -ge 2 ] || fail "helmsman's DDS threads do not run at FIFO 49 ($n threads of helmsman do)"
    echo "  helmsman: $n threads at FIFO 49 (the arm link's DDS threads)"
    # Above the control cycle's priority, they never run on its CPU.
    control=$(sed -nE 's#.*<control_cpu>([0-9]+)</control_cpu>.*#\1#p' "$RUN/specs/zarnikArmCell.xml" | head -n1)
    if [ -n "$control" ]; then
      on=$(fifo_threads_on_cpu "$HPID" 49 "$control")
      [ "$on" = 0 ] || fail "$on of helmsman's DDS threads at FIFO 49 may run on its control CPU $control"
      echo "  none of them may run on helmsman's control CPU $control"
    fi
  fi
  # Each pinned CPU has its spinner, at SCHED_IDLE (policy 5) and on that CPU alone.
  if [ -n "$AWAKE_CPUS" ]; then
    i=0
    for c in $AWAKE_CPUS; do
      k=${KEEPERS[i]:-}
      i=$((i + 1))
      policy=$(awk '{ sub(/^.*\) /, ""); print $39 }' /proc/"$k"/stat 2>/dev/null || true)
      cpus=$(cpus_of "$k")
      [ "$policy" = 5 ] && [ "$cpus" = "$c" ] ||
        fail "CPU $c is not kept from idling at the lowest priority (spinner ${k:-none}: policy ${policy:-gone}, CPUs ${cpus:-none})"
    done
    echo "  CPUs $AWAKE_CPUS: a spinner each at SCHED_IDLE"
  fi
  # The script and its watcher run off the programs' CPUs: on the script's own CPUs less
  # the pinned ones, worked out here again (a wrong OFF_CPUS is not taken as the measure).
  off=
  [ -z "${PINNED_CPUS:-}" ] || off=$(python3 -c '
import sys
pinned = set(sys.argv[2].split())
print(",".join(c for c in sys.argv[1].split(",") if c not in pinned))' "$SCRIPT_CPUS" "$PINNED_CPUS")
  if [ -n "$off" ]; then
    for p in $$ "$RUN_WATCHER"; do
      cpus=$(cpus_of "$p")
      [ "$cpus" = "$off" ] || fail "run-arm.sh's process $p runs on CPUs ${cpus:-none}, not off the programs' CPUs $PINNED_CPUS (on $off)"
    done
    echo "  this script and its watcher: off the programs' CPUs $PINNED_CPUS"
  fi
  WATCH=0  # from here on the programs are stopped on purpose
  echo "helmsman holds the arm; SIGTERM to helmsman, then to stagehand"
  term_status "$HPID" 3
  [ "$TERM_RC" = 0 ] || fail "helmsman ended on SIGTERM with status $TERM_RC"
  echo "  helmsman ended (status 0)"
  term_status "$SPID" 10
  [ "$TERM_RC" = 0 ] || fail "stagehand ended on SIGTERM with status $TERM_RC"
  echo "  stagehand ended (status 0)"
  exec 3>&-
  cp "$HOUT" "$RUN/helmsman-term.out"
  cp "$SOUT" "$RUN/stagehand-term.out"
  rm -f /tmp/.ArmDriverConfirmed  # a new boot of the cell: the power-on is confirmed again
  start_both
  until_hold
  WATCH=0
  # Started again by the script that now keeps off their CPUs, the programs still start
  # on its own CPUs.
  cpus=$(cpus_of "$HPID")
  [ "$cpus" = "$SCRIPT_CPUS" ] || fail "helmsman started again on CPUs ${cpus:-none}, not on the script's own CPUs $SCRIPT_CPUS"
  # helmsman prints a report of the cycle at most once a second per place in its
  # code, and its state machine's transitions come from one place: its change to
  # FAULT is only seen once its last transition (to running) is a second old.
  wait_for "$HOUT" "[State Machine] Transit system state from [INIT] to [STOPPED_AUTO]" "$HPID" 10 || true
  sleep 1.1
  echo "helmsman holds the arm; kill -9 of stagehand"
  run_folder_signal KILL "$SPID"
  wait "$SPID" 2>/dev/null || true
  REAPED+="$SPID "
  wait_for "$HOUT" "lost the arm driver: no arm state for" "$HPID" 5 || fail "helmsman did not report the lost arm driver"
  show helmsman "lost the arm driver" "$HOUT"
  wait_for "$HOUT" "to [FAULT]" "$HPID" 5 || fail "helmsman did not fault"
  show helmsman "to [FAULT]" "$HOUT"
  term_status "$HPID" 2
  [ "$TERM_RC" = 0 ] || fail "helmsman without its arm driver ended on SIGTERM with status $TERM_RC"
  echo "  helmsman ended on SIGTERM (status 0)"
  # The lost controller: helmsman killed while it holds the arm (no end of its own: its
  # commands stop in the middle of its cycle). stagehand reports the missed commands and
  # stops the arm (Cat.0).
  exec 3>&-
  rm -f /tmp/.ArmDriverConfirmed
  start_both
  until_hold
  WATCH=0
  wait_for "$SOUT" "[COMM] Commands began" "$SPID" 10 || fail "stagehand did not see helmsman's commands begin"
  echo "helmsman holds the arm; kill -9 of helmsman"
  # Its console's input is closed only once it is dead: an end of input ends helmsman
  # as Ctrl-C does, by the arm's planned end, which is not the lost controller shown here.
  PLANNED_END_DUE=0
  run_folder_signal KILL "$HPID"
  wait "$HPID" 2>/dev/null || true
  REAPED+="$HPID "
  exec 3>&-
  wait_for "$SOUT" "[COMM] Missed messages. 5/5 sequentially," "$SPID" 10 ||
    fail "stagehand did not report the missed commands"
  show stagehand "[COMM] Missed messages." "$SOUT"
  wait_for "$SOUT" "[SYSTEM STATE] Cat.0 Stop" "$SPID" 10 || fail "stagehand did not stop the arm"
  show stagehand "[SYSTEM STATE] Cat.0 Stop" "$SOUT"
  term_status "$SPID" 10
  [ "$TERM_RC" = 0 ] || fail "stagehand ended on SIGTERM with status $TERM_RC"
  echo "  stagehand ended on SIGTERM (status 0)"
  exit 0
fi

# The demo plan's index in helmsman's first listing of its plans; a name it does not list
# as a plan is refused (status 2) with the names of those it lists.
plan_index() {
  INDEX=$(demo_plan_index "$HOUT" "$DEMO_PLAN") && return 0
  FAIL_RC=2
  echo "run-arm.sh: refused: DEMO_PLAN=$DEMO_PLAN is not one of the sample's plans ($(demo_plan_names "$HOUT"))" >&2
  stop_all
  exit 2
}
# Chooses the demo plan from the console (the n-th time: its list is printed n times).
plan_starts=0
start_plan() {
  echo m >&3
  plan_starts=$((plan_starts + 1))
  local i=0
  while [ "$(grep -cx "primitives:" "$HOUT" || true)" -lt "$plan_starts" ]; do
    kill -0 "$HPID" 2>/dev/null || fail "helmsman ended"
    i=$((i + 1))
    [ "$i" -le 200 ] || fail "helmsman did not list its plans"
    sleep 0.1
  done
  plan_index
  echo "$INDEX" >&3
}

if [ "$MODE" = measure ]; then
  POUT=$RUN/probe.out
  echo "the arm link at a ${BUS_CYCLE_US} us bus cycle for ${MEASURE_S} s (output in $(shown "$RUN"))"
  until_hold
  WATCH=0  # the measurement counts stops itself
  : >"$POUT"
  run_folder_starting
  "$PROBE_BIN" zarnik_arm_state_ARM0001 zarnik_arm_command_ARM0001 "$MEASURE_S" "$RUN/link-timeline.csv" >"$POUT" 2>&1 &
  PRB_PID=$!
  run_folder_started "$PRB_PID"
  # The machine's own wake-up latency at the bus cycle and the bus cycle's priority, meanwhile.
  WOUT=$RUN/wakeup.out
  run_folder_starting
  "$WAKEUP_BIN" "$BUS_CYCLE_US" "$MEASURE_S" 99 ${WAKEUP_CPU:+"$WAKEUP_CPU"} >"$WOUT" 2>&1 &
  WK_PID=$!
  run_folder_started "$WK_PID"
  wait_for "$POUT" "probe: listening" "$PRB_PID" 20 || fail "the probe did not start"
  wait_for "$POUT" "probe: first command" "$PRB_PID" 20 || fail "the probe saw no arm command"
  echo "helmsman holds the arm; the demo plan $DEMO_PLAN runs over and over while the probe watches"
  start_plan
  tick=0
  limit=$(( (${MEASURE_S%.*} + 60) * 10 ))
  while running "$PRB_PID"; do
    kill -0 "$HPID" 2>/dev/null || fail "helmsman ended during the measurement"
    kill -0 "$SPID" 2>/dev/null || fail "stagehand ended during the measurement"
    tick=$((tick + 1))
    [ "$tick" -le "$limit" ] || fail "the probe did not end"
    if ! grep -qF "to [FAULT]" "$HOUT" &&
      [ "$(grep -cF "[PT_TRANSITION] - from $DEMO_PLAN to Hold" "$HOUT" || true)" -ge "$plan_starts" ]; then
      start_plan
    fi
    sleep 0.1
  done
  wait "$PRB_PID" 2>/dev/null || fail "the probe failed"
  PRB_PID=
  figure() { awk -v k="$1" '$1 == k { print $2 }' "$POUT"; }
  echo "over $(figure window_s) s: $(figure arm_states) arm states, $(figure arm_commands) arm commands," \
    "$plan_starts plan runs started"
  echo "  missing commands (states helmsman never answered): $(figure missing_commands)"
  echo "  late commands (answered after the next state was out): $(figure late_commands)"
  echo "  cycles stagehand had no new command: $(figure cycles_without_new_command)," \
    "at most $(figure most_in_a_row) in a row and $(figure most_in_100) in 100 (the arm stops at 5 and 20)"
  echo "  longest stall: helmsman $(figure longest_command_gap_ms) ms without a command" \
    "($(figure longest_owed_ms) ms of it with a state to answer), stagehand $(figure longest_state_gap_ms) ms without a state"
  echo "  state to command: p50 $(figure latency_p50_us) us, p99 $(figure latency_p99_us) us," \
    "max $(figure latency_max_us) us"
  echo "  arm states per second: $(awk -v n="$(figure arm_states)" -v s="$(figure window_s)" 'BEGIN { printf "%.1f", n / s }')" \
    "(nominal $((1000000 / BUS_CYCLE_US)))"
  wait "$WK_PID" 2>/dev/null || true
  wk() { awk -v k="$1" '$1 == k { print $2 }' "$WOUT"; }
  echo "  this machine's wake-up latency (cyclic sleep of ${BUS_CYCLE_US} us at FIFO 99$([ "$(wk realtime)" = 1 ] || echo ' refused, normal priority'), same run):" \
    "p50 $(wk late_p50_us) us, p99 $(wk late_p99_us) us, max $(wk late_max_us) us"
  [ "$(figure states_lost_to_probe)" = 0 ] || echo "  (states the probe itself did not see: $(figure states_lost_to_probe))"
  case "$(figure samples_timed_on_receipt)" in
    "" | 0) ;;
    *) echo "  (samples without their writer's time, timed on receipt by the probe: $(figure samples_timed_on_receipt))" ;;
  esac
  # The first "missed cycle" of helmsman is its start (its count starts at 0).
  echo "  helmsman's \"missed cycle\" warnings after its first: $(( $(grep -cF "] missed cycle" "$HOUT" || true) - 1 ))"
  # A measurement of an arm that stagehand stopped meanwhile (its fault in the probe's
  # figures, or its stop in its log before the end below) fails the run: its figures are
  # not those of a running arm link.
  stopped=
  if [ "$(figure fault_code)" != 0 ]; then
    echo "  stagehand faulted: code $(figure fault_code) at cycle $(figure fault_cycle)"
    { grep -F "[COMM] Missed messages" "$SOUT" || true; } | head -n1 | sed 's/^/  /'
    stopped="fault code $(figure fault_code) at cycle $(figure fault_cycle)"
  fi
  stop=$(first_from "$SOUT" 1 '\[SYSTEM STATE\] Cat\.[01] Stop')
  [ -z "$stop" ] || stopped="$stop${stopped:+, $stopped}"
  exec 3>&-
  term_status "$HPID" 10
  [ "$TERM_RC" = 0 ] || fail "helmsman ended on SIGTERM with status $TERM_RC"
  term_status "$SPID" 10
  [ "$TERM_RC" = 0 ] || fail "stagehand ended on SIGTERM with status $TERM_RC"
  echo "both programs ended (status 0)"
  if [ -n "$stopped" ]; then
    cause=$(stop_cause 1)
    fail "stagehand stopped the arm during the measurement ($stopped)${cause:+: $cause}"
  fi
  exit 0
fi

echo "stagehand: simulated arm bus, ${BUS_CYCLE_US} us cycle (output: $(shown "$SOUT"))"
echo "helmsman: zarnikArmCell.xml, robot type Zarnik over DDS (output: $(shown "$HOUT"))"
until_hold
show stagehand "[SYSTEM STATE] Normal Operation" "$SOUT"
show helmsman "Safety board state transition [RELEASE_BRAKE] -> [NORMAL]" "$HOUT"
show helmsman "[PT_TRANSITION] - from NULL to Hold" "$HOUT"

echo "qzv>> m"
echo m >&3
wait_for "$HOUT" "primitives:" "$HPID" 20 || fail "helmsman did not list its plans"
plan_index
echo "qzv>> $INDEX      ($DEMO_PLAN)"
# What either program writes from here on belongs to this plan run.
HMARK=$(wc -l <"$HOUT")
SMARK=$(wc -l <"$SOUT")
echo "$INDEX" >&3
PLAN_STARTED=1
# The plan ends well only if the arm was never stopped meanwhile: a fault or a
# stop of either program fails the run, whether or not the plan log got written.
check_plan_run() {
  local stopped
  stopped=$(first_from "$HOUT" $((HMARK + 1)) "to \[FAULT\]|from $DEMO_PLAN to stop")
  # A stop of stagehand's can reach its log a moment after the FAULT it caused in helmsman's.
  [ -z "$stopped" ] || sleep 0.5
  # The e-stop's stop first: a command missed once its brakes are in is no cause of it.
  [ -z "$(first_from "$SOUT" $((SMARK + 1)) '\[E-STOP\] .* button is pressed')" ] || check_stops
  if tail -n +$((SMARK + 1)) "$SOUT" | grep -qF "[COMM] Missed messages"; then
    fail "stagehand stopped the arm during the plan: $(stop_cause $((SMARK + 1)))"
  fi
  check_stops
  [ -z "$stopped" ] || fail "helmsman stopped the plan: $stopped"
}

# helmsman ends as a user's program does after its plan: SIGTERM (as Ctrl-C), its own
# end, which commands the arm's planned end; stagehand then stops the arm (Cat.1) and
# engages its brakes, with no missed command and no Cat.0 stop. (The lost controller, a
# killed helmsman, is what --faults shows.) helmsman's end is bounded: its controlled
# stop of a moving arm takes at most the arm's stop (705 bus cycles), so it is given 30 s
# and twice that; one that has not ended by then is killed and fails the run.
# The arm sags (arm_sag_judge's line $1): said at once, then the demo's own end (helmsman's
# planned end, its brakes judged as at the plan's end), and the run fails (status 1) with
# the sag, also when that end fails in its turn or a stop comes meanwhile.
SAG=
SAG_OUTCOME=
sag_end() {
  SAG=$(arm_sag_text "$1" "$ARM_PAYLOAD_KG")
  local rest=${1#*|}
  SAG_OUTCOME="the arm sagged in the ${1%%|*} move ${rest%%|*}"
  FAIL_RC=1
  FAIL_OUTCOME=$SAG_OUTCOME
  WATCH=0
  say "run-arm: $SAG"
  demo_end
  echo "run-arm failed: $SAG" >&2
  plan_log_summary "$SAG_OUTCOME"
  exit 1
}
demo_end() {
  END_S=$((30 + (1410 * BUS_CYCLE_US + 999999) / 1000000))
  EMARK=$(wc -l <"$SOUT")
  END_FROM=$((EMARK + 1))
  echo "ending helmsman the ordinary way (SIGTERM): it commands the arm's planned end"
  exec 3>&-
  term_status "$HPID" "$END_S"
  [ "$TERM_RC" != -1 ] || fail "helmsman did not end within $END_S s of its SIGTERM (killed)"
  [ "$TERM_RC" = 0 ] || fail "helmsman ended on SIGTERM with status $TERM_RC"
  echo "  helmsman ended (status 0)"
  # helmsman's own lines on its end: the planned end commanded, or its warnings.
  while IFS= read -r l; do echo "  helmsman: $l"; done < <(grep -E "the arm's planned end is commanded|the arm is not at rest|the arm's state does not show its planned end" "$HOUT" | demo_log_text)
  # What stagehand makes of it: the planned end, then the arm stopped with its brakes
  # engaged, or a stop on missed commands (bounded: 10 s and the arm's stop time).
  limit=$((10 + (705 * BUS_CYCLE_US + 999999) / 1000000))
  i=0
  while :; do
    seen=$(first_from "$SOUT" $((EMARK + 1)) '\[COMM\] Missed messages|\[SYSTEM STATE\] Cat\.0 Stop|\[SYSTEM STATE\] Cat\.1 Stop|\[COMM\] brakes engaged')
    [ -z "$seen" ] || break
    running "$SPID" || fail "stagehand ended at helmsman's end: $(brakes_problem "")"
    i=$((i + 1))
    [ "$i" -le $((limit * 10)) ] || fail "stagehand did not stop the arm within $limit s of helmsman's end"
    sleep 0.1
  done
  case "$seen" in
    *"Missed messages"* | *"Cat.0 Stop"*)
      fail "stagehand stopped the arm at helmsman's end on missed commands, not as planned ($seen)" ;;
  esac
  # stagehand's lines come from more than one log thread: its planned end may reach the log
  # a moment after the stop it began.
  for _ in $(seq 50); do
    planned=$(first_from "$SOUT" $((EMARK + 1)) '\[COMM\] The controller ends its control as planned')
    [ -z "$planned" ] || break
    sleep 0.1
  done
  [ -n "$planned" ] || fail "stagehand did not take helmsman's end as its planned end ($seen)"
  echo "  stagehand: $planned"
  echo "  stagehand: $seen"
  # The arm at rest when its brakes engaged: stagehand's line at the engagement gives its
  # largest joint speed then (at rest: below the arm's rest speed, ARM_REST_SPEED; the line
  # gives it rounded to 4 decimals, so a speed just below reads as the rest speed).
  for _ in $(seq 50); do
    brakes=$(first_from "$SOUT" $((EMARK + 1)) '\[COMM\] brakes engaged')
    [ -z "$brakes" ] || break
    sleep 0.1
  done
  [ -n "$brakes" ] || fail "stagehand did not report its brakes engaged at helmsman's end: $(brakes_problem "") ($seen)"
  [ "$brakes" = "$seen" ] || echo "  stagehand: $brakes"
  problem=$(brakes_problem "$brakes")
  [ -z "$problem" ] || fail "stagehand engaged the brakes of a moving arm at helmsman's end: $problem ($brakes)"
  problem=$(helmsman_end_problem "$HMARK")
  [ -z "$problem" ] || fail "$problem"
  rc=0
  stop_pid "$SPID" || rc=$?
  [ "$rc" = 0 ] || fail "stagehand ended with status $rc"
  # A stop on missed commands that came after all, by stagehand's end.
  late=$(first_from "$SOUT" $((EMARK + 1)) '\[COMM\] Missed messages|\[SYSTEM STATE\] Cat\.0 Stop')
  [ -z "$late" ] || fail "stagehand stopped the arm at helmsman's end on missed commands, not as planned ($late)"
  echo "stagehand ended (status 0)"
}

# Progress: the plan's node transitions, the arm's joint positions from the plan log.
# Its part files go away when the plan ends (merged into the CSV): one that is gone
# between two looks is the plan's end, not an error. A plan that has not ended within
# PLAN_LIMIT_S seconds (default 600) fails the run.
# Only this plan's transitions: the start's ("from NULL to Hold") was shown above.
seen=$(head -n "$HMARK" "$HOUT" | grep -cE "\[PT_TRANSITION\]|\[PT ADD\]" || true)
# The tolerance levels the plan's nodes set for their joint moves.
SAG_LEVELS=$(arm_sag_levels "$(arm_sag_plan_file "$RUN/specs/plans" "$DEMO_PLAN")")
last_pos=""
tick=0
started=$SECONDS
while :; do
  [ $((SECONDS - started)) -le "$PLAN_LIMIT_S" ] ||
    fail "the plan $DEMO_PLAN did not end within $PLAN_LIMIT_S s (PLAN_LIMIT_S)" "stopped by PLAN_LIMIT_S"
  kill -0 "$HPID" 2>/dev/null || fail "helmsman ended during the plan"
  kill -0 "$SPID" 2>/dev/null || fail "stagehand ended during the plan"
  lines=$(grep -E "\[PT_TRANSITION\]|\[PT ADD\]" "$HOUT" | tail -n +$((seen + 1)) || true)
  if [ -n "$lines" ]; then
    while IFS= read -r l; do say "  plan: $l"; done < <(demo_log_text <<<"$lines")
    seen=$((seen + $(printf '%s\n' "$lines" | wc -l)))
  fi
  part=$(ls -t "$RUN"/"$DEMO_PLAN"_*_0[12] 2>/dev/null | head -n1 || true)
  tick=$((tick + 1))
  if [ -n "$part" ] && [ $((tick % 4)) = 0 ]; then
    pos=$({ tail -n 1 "$part" 2>/dev/null || true; } | awk -F, 'NF > 30 { printf "%s: joints (deg)", $3; for (i = 22; i <= 28; i++) printf " %7.2f", $i * 57.29577951308232; }')
    if [ -n "$pos" ] && [ "$pos" != "$last_pos" ]; then say "  arm: $pos"; last_pos=$pos; fi
  fi
  check_plan_run
  # A joint move that rests off its target with no motion commanded, beyond its tolerance
  # (scripts/lib/arm-sag.sh): it would wait there for ever, so the run ends now, by the
  # demo's own end, and fails (status 1) saying so, rather than at PLAN_LIMIT_S.
  if [ -n "$part" ] && [ $((tick % 2)) = 0 ]; then
    mapfile -t parts < <(arm_sag_parts "$RUN" "$DEMO_PLAN")
    sag=$(arm_sag_judge "$SAG_LEVELS" ${parts[@]+"${parts[@]}"})
    [ -z "$sag" ] || sag_end "$sag"
  fi
  if ls "$RUN"/"$DEMO_PLAN"_*.csv >/dev/null 2>&1; then break; fi
  sleep 0.5
done
check_plan_run
WATCH=0  # from here on helmsman is stopped on purpose
echo "plan $DEMO_PLAN finished; plan log: $(shown "$(ls "$RUN"/"$DEMO_PLAN"_*.csv)")"
plan_log_summary finished
demo_end
