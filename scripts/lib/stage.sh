# shellcheck shell=bash
# Sourced by scripts/test.sh, scripts/sanitize.sh and scripts/delayed-jobs.sh: their stages
# (a build, a ctest run, a script of stages) ended with the script on a stop.
#
# stage_traps makes a stop of the script (Ctrl-C, SIGTERM, a closed terminal) end the stage
# it runs, then the script with 128 + the signal's number: 130, 143, 129. A stage started
# by stage_run runs in a process group (and session) of its own, which gets SIGTERM
# (SIGHUP for a closed terminal: Ctrl-C too goes as SIGTERM), SIGKILL QZV_STAGE_END_S
# seconds later (default 40, 1 to 600; a stage's own stages are given 3/4 of it, so that a stage
# that is a script of stages ends its own before it is killed itself); one
# started by stage_run_here stays in the script's group (a package installation, whose sudo
# may ask for a password on the terminal) and gets SIGTERM alone, ending what it started
# itself (scripts/deps.sh does). The script waits for a stage without blocking its traps.
# A stage's SIGINT and SIGQUIT are left as the script got them: a command a script starts
# in the background ignores them otherwise, and so would every test under it.
# A script that has more to end on a stop (processes that are group leaders of their own,
# such as timeout's) names their ids in a function stage_more.
QZV_STAGE_PID=
QZV_STAGE_GROUP=0
QZV_STAGE_WHAT=

# QZV_STAGE_END_S, the seconds a stopped stage is given before it is killed, is checked
# where this file is sourced, before the script starts anything: a whole number from 1 to
# 600, else the script is refused (status 2, with the range). 0 would kill a stopped stage
# at once, without its own end; an hour or more would keep a stopped script waiting that long.
if [ -n "${QZV_STAGE_END_S:-}" ] && { ! [[ "$QZV_STAGE_END_S" =~ ^[1-9][0-9]{0,2}$ ]] || [ "$QZV_STAGE_END_S" -gt 600 ]; }; then
  echo "${0##*/}: QZV_STAGE_END_S must be a whole number of seconds from 1 to 600 (a stopped stage's time to end before it is killed; default 40)" >&2
  exit 2
fi

# The seconds a stopped stage of this script is given (own), or one of a stage's own (inner).
stage_end_s() {
  local s=${QZV_STAGE_END_S:-40}
  [ "$1" = own ] || s=$((s * 3 / 4 > 0 ? s * 3 / 4 : 1))
  echo "$s"
}

stage_traps() {
  trap 'stage_stop TERM 130' INT
  trap 'stage_stop TERM 143' TERM
  trap 'stage_stop HUP 129' HUP
}

# stage_run <what> <command>...: the command in a process group of its own; its status.
stage_run() {
  local rc=0
  QZV_STAGE_WHAT=$1
  shift
  # A background job of a script is never a group's leader, so setsid makes its new
  # session (and group) in that very process: its id is the group's.
  ( trap - INT QUIT; QZV_STAGE_END_S=$(stage_end_s inner) exec setsid "$@" ) <&0 &
  QZV_STAGE_PID=$! QZV_STAGE_GROUP=1
  wait "$QZV_STAGE_PID" || rc=$?
  QZV_STAGE_PID=
  return $rc
}

# stage_run_here <what> <command>...: the command in the script's own process group; its
# status.
stage_run_here() {
  local rc=0
  QZV_STAGE_WHAT=$1
  shift
  ( trap - INT QUIT; QZV_STAGE_END_S=$(stage_end_s inner) exec "$@" ) <&0 &
  QZV_STAGE_PID=$! QZV_STAGE_GROUP=0
  wait "$QZV_STAGE_PID" || rc=$?
  QZV_STAGE_PID=
  return $rc
}

# Whether any of the groups given is still there, or any of the ids given is a child of
# this script's that still runs (an id of one that has ended may be another process's).
stage_left() {  # <groups, as one word> <ids>...
  local p running
  for p in $1; do kill -0 -- -"$p" 2>/dev/null && return 0; done
  shift
  running=" $(jobs -rp | tr '\n' ' ') "
  for p in "$@"; do [[ "$running" == *" $p "* ]] && return 0; done
  return 1
}

# stage_stop <signal> <status>: the stage (and stage_more's groups) signalled; once all of
# it has ended (at most stage_end_s seconds, then SIGKILL) the script ends with the status.
stage_stop() {
  local sig=$1 i=0 p groups=() ids=() running limit
  limit=$(($(stage_end_s own) * 10))
  trap '' INT TERM HUP
  { echo; echo "stopping ${QZV_STAGE_WHAT:-the stage}"; } 2>/dev/null || true
  if [ -n "$QZV_STAGE_PID" ]; then
    ids+=("$QZV_STAGE_PID")
    if [ "$QZV_STAGE_GROUP" = 1 ]; then groups+=("$QZV_STAGE_PID"); else kill -TERM "$QZV_STAGE_PID" 2>/dev/null; fi
  fi
  if declare -F stage_more >/dev/null; then
    while IFS= read -r p; do [ -z "$p" ] || { groups+=("$p"); ids+=("$p"); }; done < <(stage_more)
  fi
  # A child that has not made its group yet (timeout just started) is signalled itself.
  running=" $(jobs -rp | tr '\n' ' ') "
  for p in ${groups[@]+"${groups[@]}"}; do
    kill -"$sig" -- -"$p" 2>/dev/null || [[ "$running" != *" $p "* ]] || kill -"$sig" "$p" 2>/dev/null || true
  done
  while stage_left "${groups[*]:-}" ${ids[@]+"${ids[@]}"} && [ "$i" -lt "$limit" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  for p in ${groups[@]+"${groups[@]}"}; do kill -KILL -- -"$p" 2>/dev/null || true; done
  running=" $(jobs -rp | tr '\n' ' ') "
  for p in ${ids[@]+"${ids[@]}"}; do [[ "$running" != *" $p "* ]] || kill -KILL "$p" 2>/dev/null || true; done
  wait ${ids[@]+"${ids[@]}"} 2>/dev/null || true
  exit "$2"
}
