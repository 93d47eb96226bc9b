# shellcheck shell=bash
# Sourced by scripts/run.sh and scripts/run-arm.sh: their build step, ended with the script.
#
# The build (scripts/build.sh: cmake, then ninja and the compilers) runs in a process group
# of its own, and the script waits for it without blocking its traps: a stop of the script
# while it builds (Ctrl-C, SIGTERM, a closed terminal) ends the whole group, within 30 s
# (SIGKILL after that), and then the script with 128 + the signal's number: 130, 143, 129.
# A script that is killed (SIGKILL) has its build ended by a watcher (run_folder_watch).
# A build that ended by itself gives its own status, and the script's own traps are in place
# again. A script with a function run_stop_told has it say, with the status, what the stop
# left (after "stopping the build").

# run_build <command>...: the command (the lock of the run folder, descriptor 9, not given
# to it) in a process group of its own; its status.
run_build() {
  local rc=0 traps
  traps=$(trap -p INT TERM HUP)
  # A background job of a script is never a group's leader, so setsid makes its new
  # session (and group) in that very process: its id is the group's.
  setsid "$@" 9>&- &
  QZV_BUILD_PID=$!
  run_folder_note "$QZV_BUILD_PID"
  RUN_WATCH_GROUP=1 run_folder_watch "$QZV_BUILD_PID"
  trap 'run_build_stop INT 130' INT
  trap 'run_build_stop TERM 143' TERM
  trap 'run_build_stop HUP 129' HUP
  wait "$QZV_BUILD_PID" || rc=$?
  run_folder_unwatch
  trap - INT TERM HUP
  eval "$traps"
  QZV_BUILD_PID=
  return $rc
}

# run_build_stop <signal> <status>: the build's group gets the signal; once it has ended
# (at most 30 s, then SIGKILL) the script ends with the status.
run_build_stop() {
  local i=0
  trap '' INT TERM HUP
  { echo; echo "stopping the build"; } 2>/dev/null || true
  # Ctrl-C goes to the group as SIGTERM: a command started in the background of a script
  # ignores SIGINT, so it would wait for the SIGKILL below.
  local sig=$1
  [ "$sig" != INT ] || sig=TERM
  kill -"$sig" -- -"$QZV_BUILD_PID" 2>/dev/null || true
  # The group has ended once none of its processes is left (kill -0 of a group).
  while kill -0 -- -"$QZV_BUILD_PID" 2>/dev/null && [ "$i" -lt 300 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  kill -KILL -- -"$QZV_BUILD_PID" 2>/dev/null || true
  wait "$QZV_BUILD_PID" 2>/dev/null || true
  run_folder_unwatch
  ! declare -F run_stop_told >/dev/null || run_stop_told "$2"
  exit "$2"
}

# run_step <what> <command>...: as run_build, for a step that must stay in the script's
# process group and session: the package installation, whose sudo may ask for a password
# on the terminal (only the terminal's foreground group may read it, and a new session
# has no terminal). A stop of the script sends SIGTERM to the command alone, which ends
# what it started itself (scripts/deps.sh does), and prints "stopping <what>"; once the
# command has ended (at most 30 s, then SIGKILL) the script ends with 130, 143 or 129. A
# script that is killed has the command ended by a watcher. Its status otherwise.
run_step() {
  local rc=0 traps
  traps=$(trap -p INT TERM HUP)
  QZV_STEP_WHAT=$1
  shift
  "$@" 9>&- &
  QZV_STEP_PID=$!
  run_folder_note "$QZV_STEP_PID"
  run_folder_watch "$QZV_STEP_PID"
  trap 'run_step_stop 130' INT
  trap 'run_step_stop 143' TERM
  trap 'run_step_stop 129' HUP
  wait "$QZV_STEP_PID" || rc=$?
  run_folder_unwatch
  trap - INT TERM HUP
  eval "$traps"
  QZV_STEP_PID=
  return $rc
}

# run_step_stop <status>: the step's command ended (SIGTERM; SIGKILL after 30 s), then the
# script with the status.
run_step_stop() {
  trap '' INT TERM HUP
  { echo; echo "stopping $QZV_STEP_WHAT"; } 2>/dev/null || true
  run_folder_end "$QZV_STEP_PID" 30
  wait "$QZV_STEP_PID" 2>/dev/null || true
  run_folder_unwatch
  ! declare -F run_stop_told >/dev/null || run_stop_told "$1"
  exit "$1"
}
