# shellcheck shell=bash
# Sourced by scripts/run.sh and scripts/run-arm.sh: the run folder that those scripts
# empty and fill with a fresh copy of the sample on every run.
#
# They empty only a folder of their own: one that holds the mark file .qzv-run, made by
# the first run in it (in a new or empty folder). A folder that is not empty and has no
# mark is refused and left as it is. The one exception is a folder that an earlier
# version of these scripts left without a mark: an unmarked folder inside one of the
# checkout's build folders (build*/) that holds a copy of the sample (specs/) is taken
# over, since those versions replaced it on every run, as the README said.
#
# The running script holds an flock on the mark for its whole life (and so do the programs
# it starts, which inherit it), so a second run on the same folder is refused while the
# first runs, and a run that ended, however it ended, leaves no lock behind.
#
# The scripts run as root too, so they work only in a folder that no other user can
# change: the run folder is the caller's own and no one else may write it, and every
# folder above it (and every link on the way to it) is the caller's or root's, none of
# them writable by its group or every user. The one exception is a folder with the sticky
# bit, as /tmp: in it, only an entry's owner (and the folder's, root) may remove or rename
# the entry, so the caller's own folder in it stays the caller's, whoever else writes
# there. Nothing another user made on the way is ever used, and since no one else can add
# an entry to the run folder, no link in it (the mark, what the sample's copy and the
# programs write) can have been planted by another user. A run folder or folder above it
# that fails this is refused before anything is made or written.
QZV_RUN_MARK=.qzv-run
# The longest run folder helmsman can work in: it opens its history database as
# ./QzvHistory.db of its working folder (the run folder), and SQLite takes a full path of
# at most 512 bytes for it and its rollback journal, <folder>/QzvHistory.db-journal (22
# bytes after the folder's path).
QZV_RUN_FOLDER_MAX=$((512 - 22))

# run_folder_claim <script name> <folder> <checkout>: the folder (an absolute path) made
# or taken as a run folder and locked on descriptor 9, or the script ended with status 1
# and the folder untouched.
run_folder_claim() {
  local who=$1 dir=$2 root=$3 real
  run_folder_walk "$who" "$dir" make
  dir=$QZV_RUN_FOLDER
  if [ -e "$dir" ] && [ ! -d "$dir" ]; then
    echo "$who: refused: the run folder $dir is not a folder" >&2
    exit 1
  fi
  if [ -d "$dir" ] && [ ! -e "$dir/$QZV_RUN_MARK" ] && [ -n "$(ls -A -- "$dir")" ]; then
    real=$(cd -- "$dir" && pwd -P)/
    case "$real" in
      "$(cd -- "$root" && pwd -P)"/build*/?*)
        if [ -f "$dir/specs/simulatedCell.xml" ]; then
          echo "$who: the run folder $dir was left by an earlier version of this script: taken over"
        else
          run_folder_refuse_unmarked "$who" "$dir"
        fi
        ;;
      *) run_folder_refuse_unmarked "$who" "$dir" ;;
    esac
  fi
  # The folder is the caller's own and no one else may add to it, so the mark checked here
  # is the one opened: a link (which the caller may have made) is never opened through, a
  # FIFO never waited on.
  if [ -L "$dir/$QZV_RUN_MARK" ] || { [ -e "$dir/$QZV_RUN_MARK" ] && [ ! -f "$dir/$QZV_RUN_MARK" ]; }; then
    echo "$who: refused: the mark $dir/$QZV_RUN_MARK of the run folder is not a plain file (a link, or" \
         "another kind of file); nothing in the folder was touched. Remove it, or give RUN_DIR a new or empty folder." >&2
    exit 1
  fi
  exec 9>>"$dir/$QZV_RUN_MARK"
  if ! flock -n 9; then
    echo "$who: refused: the run folder $dir is in use by a run that has not ended" \
         "($(head -n1 "$dir/$QZV_RUN_MARK" 2>/dev/null || true)); nothing in it was touched" >&2
    exit 1
  fi
  # Truncated in place: the lock is on the file, which stays.
  printf 'run folder of scripts/%s, emptied and filled on every run: pid %s since %s\n' \
    "$who" "$$" "$(date '+%F %T')" >"$dir/$QZV_RUN_MARK"
}

# run_folder_name_check <script name> <folder> [<where the programs see /tmp>]: the
# folder's path fit for helmsman, or the script ended with status 2 before anything is
# touched: a path with a control character (a newline, a tab, ...) is refused (the
# scripts' messages and the programs' logs show paths a line each), and so is one longer
# than helmsman can use (QZV_RUN_FOLDER_MAX, measured on the path the programs see: with
# its links resolved, and a folder under /tmp under the given folder instead where they
# run with a /tmp of their own). A folder that another user may change is refused here
# already (status 1; see run_folder_walk).
run_folder_name_check() {
  local who=$1 dir=$2 tmp_seen=${3:-} seen shown bytes
  printf -v shown '%q' "$dir"
  if [[ "$dir" == *[[:cntrl:]]* ]]; then
    echo "$who: refused: the run folder's path $shown holds a control character (a newline, a tab, ...);" \
         "give RUN_DIR (or the checkout) a path without one; nothing was touched" >&2
    exit 2
  fi
  run_folder_walk "$who" "$dir"
  seen=$QZV_RUN_FOLDER
  case "$seen" in /tmp | /tmp/*) [ -z "$tmp_seen" ] || seen=$tmp_seen${seen#/tmp} ;; esac
  run_folder_bytes "$seen" bytes
  if [ "$bytes" -gt "$QZV_RUN_FOLDER_MAX" ]; then
    echo "$who: refused: the run folder $dir is too long for helmsman: $bytes bytes as the programs see it" \
         "(its links resolved${tmp_seen:+, /tmp as $tmp_seen}), at most $QZV_RUN_FOLDER_MAX (the full path of its" \
         "history database must fit SQLite's 512); give RUN_DIR a shorter path; nothing was touched" >&2
    exit 2
  fi
}

# run_folder_bytes <text> <variable>: the text's length in bytes into the variable (bash
# counts characters in the caller's locale: an 817-byte path of two-byte characters would
# pass a 490-byte bound).
run_folder_bytes() {
  local LC_ALL=C
  printf -v "$2" '%s' "${#1}"
}

# run_folder_walk <script name> <folder> [make]: the folder checked from the root down,
# one entry at a time as the system resolves it (a link followed where it is trusted),
# its path with every link resolved in QZV_RUN_FOLDER. A folder on the way must be the
# caller's or root's and writable by no one else unless sticky (see above), the run folder
# itself the caller's and writable by no one else; a link on the way must be the caller's
# or root's (in a trusted folder: no one else can point it elsewhere). Else the script
# ends with status 1 and the reason (naming the folder as QZV_WALK_WHAT and its setting as
# QZV_WALK_VAR say, "the run folder" and RUN_DIR unless set). With make, a missing folder is made one at a time
# (mkdir of a name that is taken, even by a link, fails: none is followed) and checked as
# made; without it the missing rest of the path is only added to QZV_RUN_FOLDER.
run_folder_walk() {
  local who=$1 dir=$2 make=${3:-} me cur=/ next name info uid mode kind target links=0 missing=0 i
  local -a todo parts
  me=$(id -u)
  IFS=/ read -r -a todo <<<"$dir"
  run_folder_trusted "$who" "$dir" / "$me" above
  i=0
  while [ "$i" -lt "${#todo[@]}" ]; do
    name=${todo[i]}
    i=$((i + 1))
    case "$name" in
      "" | .) continue ;;
      ..) cur=${cur%/*}; [ -n "$cur" ] || cur=/; continue ;;
    esac
    next=${cur%/}/$name
    if [ "$missing" = 0 ] && ! info=$(stat -c '%u %a %F' -- "$next" 2>/dev/null); then
      if [ -n "$make" ]; then
        mkdir -- "$next" 2>/dev/null || [ -e "$next" ] || [ -L "$next" ] || {
          echo "$who: refused: ${QZV_WALK_WHAT:-the run folder} $dir cannot be made: $(mkdir -- "$next" 2>&1)" >&2
          exit 1
        }
        info=$(stat -c '%u %a %F' -- "$next" 2>/dev/null) || {
          echo "$who: refused: ${QZV_WALK_WHAT:-the run folder} $dir: $next cannot be looked at" >&2
          exit 1
        }
      else
        missing=1
      fi
    fi
    if [ "$missing" = 1 ]; then cur=$next; continue; fi
    read -r uid mode kind <<<"$info"
    case "$kind" in
      "symbolic link")
        if [ "$uid" != "$me" ] && [ "$uid" != 0 ]; then
          echo "$who: refused: ${QZV_WALK_WHAT:-the run folder} $dir is reached through the link $next, which belongs to another" \
               "user (uid $uid), who may point it elsewhere; nothing was touched. Give ${QZV_WALK_VAR:-RUN_DIR} a path of your own." >&2
          exit 1
        fi
        links=$((links + 1))
        if [ "$links" -gt 40 ]; then
          echo "$who: refused: ${QZV_WALK_WHAT:-the run folder} $dir is reached through too many links; nothing was touched" >&2
          exit 1
        fi
        target=$(readlink -- "$next")
        case "$target" in /*) cur=/ ;; esac
        IFS=/ read -r -a parts <<<"$target"
        todo=(${parts[@]+"${parts[@]}"} "${todo[@]:i}")
        i=0
        ;;
      directory)
        cur=$next
        run_folder_trusted "$who" "$dir" "$cur" "$me" above "$uid" "$mode"
        ;;
      *)
        echo "$who: refused: ${QZV_WALK_WHAT:-the run folder} $dir: $next is not a folder; nothing was touched" >&2
        exit 1
        ;;
    esac
  done
  # The run folder itself (where the path ended: it cannot have been swapped since, its
  # folder being trusted).
  [ "$missing" = 1 ] || run_folder_trusted "$who" "$dir" "$cur" "$me" run
  QZV_RUN_FOLDER=$cur
}

# run_folder_trusted <script name> <run folder> <folder> <caller's uid> above|run [<uid> <mode>]:
# the folder fit to be above the run folder or to be it, else the script ended (status 1).
run_folder_trusted() {
  local who=$1 dir=$2 f=$3 me=$4 role=$5 uid=${6:-} mode=${7:-} m
  [ -n "$uid" ] || read -r uid mode < <(stat -c '%u %a' -- "$f")
  m=$((8#$mode))
  local fix="give ${QZV_WALK_VAR:-RUN_DIR} a folder that only you can change"
  [ "$role" = above ] || fix="make it writable by you alone (chmod go-w $f), or $fix"
  if [ "$uid" != "$me" ] && { [ "$role" = run ] || [ "$uid" != 0 ]; }; then
    echo "$who: refused: ${QZV_WALK_WHAT:-the run folder} $dir: $f belongs to another user (uid $uid), who may change it;" \
         "nothing was touched. Give ${QZV_WALK_VAR:-RUN_DIR} a folder of your own." >&2
    exit 1
  fi
  # Writable by others: allowed only above the run folder with the sticky bit (the entry
  # below is the caller's or root's, checked next, and stays so).
  if [ $((m & 8#022)) != 0 ] && { [ "$role" = run ] || [ $((m & 8#1000)) = 0 ]; }; then
    echo "$who: refused: ${QZV_WALK_WHAT:-the run folder} $dir: $f may be changed by other users (mode $mode); nothing was" \
         "touched. ${fix^}." >&2
    exit 1
  fi
}

run_folder_refuse_unmarked() {
  echo "$1: refused: the run folder $2 is not empty and was not made by this script" \
       "(it has no $QZV_RUN_MARK); nothing in it was touched. Give RUN_DIR a new or empty folder." >&2
  exit 1
}

# run_folder_empty <folder>: everything in the claimed folder removed but its mark.
run_folder_empty() {
  find "$1" -mindepth 1 -maxdepth 1 ! -name "$QZV_RUN_MARK" -exec rm -rf -- {} +
}

# run_folder_start_of <pid> <variable>: the process's start time (clock ticks after boot,
# field 22 of /proc/<pid>/stat) into the variable, empty when no such process runs or it
# has ended (a zombie). A process id and its start time name one process: an id that was
# given again to another process after the first one ended has another start time.
run_folder_start_of() {
  local line rest
  local -a f
  printf -v "$2" '%s' ""
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 0
  rest=${line##*) }  # after the command name, which may hold spaces and parentheses
  # Split at its spaces whatever IFS holds: a stop's trap that runs during a read given an
  # IFS of its own (`IFS= read`) runs with that IFS, and a line taken whole found no start
  # time: the watcher was taken for gone, neither signalled nor killed, and waited for ever.
  IFS=' ' read -r -a f <<<"$rest"
  [ "${f[0]:-Z}" = Z ] || printf -v "$2" '%s' "${f[19]:-}"
}

# run_folder_note <pid>...: the programs the script started, each with its start time,
# taken right after the start (an unreaped child's id cannot go to another process).
declare -gA QZV_RUN_STARTED=()
run_folder_note() {
  local p t
  for p in "$@"; do
    run_folder_start_of "$p" t
    QZV_RUN_STARTED[$p]=$t
  done
}

# A stop (Ctrl-C, SIGTERM, a closed terminal) that comes while a program is being started,
# before its id is noted, is held until the id is noted, then carried out: a stop ends only
# noted programs, so it would leave that program running, and a script that then waits for
# it would wait for ever. The script's traps run their stop through run_folder_stop;
# run_folder_starting comes just before a program's start, run_folder_started <pid>...
# (which notes the ids) right after it.
QZV_RUN_STARTING=
QZV_RUN_STOP_DUE=()
run_folder_starting() { QZV_RUN_STARTING=1; }
# run_folder_stop <command>...: the stop's command, at once or, while a program is being
# started, once its id is noted (the first stop that came is the one carried out).
run_folder_stop() {
  if [ -z "$QZV_RUN_STARTING" ]; then "$@"
  elif [ ${#QZV_RUN_STOP_DUE[@]} = 0 ]; then QZV_RUN_STOP_DUE=("$@"); fi
}
declare -gA QZV_RUN_PROGRAM=()
run_folder_started() {
  local p
  run_folder_note "$@"
  for p in "$@"; do QZV_RUN_PROGRAM[$p]=1; done
  QZV_RUN_STARTING=
  [ ${#QZV_RUN_STOP_DUE[@]} = 0 ] || "${QZV_RUN_STOP_DUE[@]}"
}

# run_folder_signal <signal> <pid>...: the signal to each noted program that is still the
# process the script started; an id that has gone, or now names another process, is left.
# A program started with run_folder_started is signalled only once it can take the signal
# (see run_folder_until_taken).
run_folder_signal() {
  local sig=$1 p t
  shift
  for p in "$@"; do
    run_folder_start_of "$p" t
    [ -n "$t" ] && [ "$t" = "${QZV_RUN_STARTED[$p]:-}" ] || continue
    [ -z "${QZV_RUN_PROGRAM[$p]:-}" ] || run_folder_until_taken "$p" "$sig"
    kill -"$sig" "$p" 2>/dev/null
  done
  return 0
}

# run_folder_until_taken <pid> <signal>: returns once the program started as <pid> takes
# the signal itself (at most about 5 s). Until its exec, a program started in the background
# is a copy of this script, which still catches the signals the script traps with the
# script's own handler; one that comes before the copy resets them is noted for a script
# that is gone once the copy runs the program (bash sends it again to the copy, which
# notes it as a signal that ends the shell, then runs the program without looking): the
# program never sees it. A busy loop stopped that way ran for ever, and a run-arm.sh
# until its time to end was up. So the signal waits while the process is this script's
# copy (its command line the script's own) that catches it.
run_folder_until_taken() {
  local p=$1 n own key val cgt i=0
  local -a a
  case "$2" in HUP) n=1 ;; INT) n=2 ;; TERM) n=15 ;; *) return 0 ;; esac
  { mapfile -d '' -t a <"/proc/$BASHPID/cmdline"; } 2>/dev/null || return 0
  own=${a[*]}
  # What it catches is read before its command line: an exec between the two shows as the
  # program's command line. A look that fails (as one can during the exec) is taken again.
  while [ "$i" -lt 2000 ]; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || sleep 0.0025
    [ -e "/proc/$p" ] || return 0
    cgt=
    { while IFS=$'\t' read -r key val; do
        [ "$key" != SigCgt: ] || { cgt=$val; break; }
      done <"/proc/$p/status"; } 2>/dev/null
    [[ "$cgt" =~ ^[0-9a-fA-F]{1,16}$ ]] || continue
    { mapfile -d '' -t a <"/proc/$p/cmdline"; } 2>/dev/null || continue
    (((16#$cgt >> (n - 1)) & 1)) && [ "${a[*]}" = "$own" ] || return 0
  done
}

# run_folder_watch <pid>...: the programs the script started (noted with run_folder_note)
# are ended (SIGTERM, as Ctrl-C does) once the script is gone without ending them itself:
# its terminal closed under it, or it was killed. A watcher looks five times a second;
# only a program that is still the process the script started is signalled. RUN_WATCHER
# is the watcher's pid: the script ends it (run_folder_unwatch) before it ends itself,
# however it ends, so no signal is sent after the script's end to an id that another
# process may have by then. With RUN_WATCH_GROUP=1 each program is a process group's
# leader (the build), and the whole group is ended.
run_folder_watch() {
  run_folder_unwatch
  local script=$$ started now p
  for p in "$@"; do [ -n "${QZV_RUN_STARTED[$p]+set}" ] || run_folder_note "$p"; done
  run_folder_start_of "$script" started
  (
    trap '' HUP INT PIPE
    # Ended by run_folder_unwatch within one pause. A pause is never signalled but waited
    # for to its end, even when the TERM interrupts the wait: a TERM that comes while the
    # pause is being started finds no id to end it by, and an id of a pause that has ended
    # may name another process by then. So no pause outlives the watcher. A wait that
    # returns at once without waiting (above 128, as bash's can over and over in some
    # states) is not trusted either: the pause's own entry in /proc tells its end, and a
    # pause is given at most 5 s.
    stop=
    trap 'stop=1' TERM
    while [ -z "$stop" ]; do
      run_folder_start_of "$script" now
      if [ "$now" != "$started" ]; then
        if [ "${RUN_WATCH_GROUP:-}" = 1 ]; then
          for p in "$@"; do
            run_folder_start_of "$p" now
            [ -z "$now" ] || [ "$now" != "${QZV_RUN_STARTED[$p]:-}" ] || kill -TERM -- -"$p" 2>/dev/null
          done
        else
          run_folder_signal TERM "$@"
        fi
        break
      fi
      sleep 0.2 &
      nap=$!
      run_folder_start_of "$nap" nap_started
      since=$SECONDS
      while :; do
        r=0
        wait "$nap" 2>/dev/null || r=$?
        [ "$r" -gt 128 ] || break
        run_folder_start_of "$nap" now
        [ -n "$now" ] && [ "$now" = "$nap_started" ] || break
        [ $((SECONDS - since)) -lt 5 ] || break
      done
    done
  ) </dev/null >/dev/null 2>&1 3>&- 9>&- &
  RUN_WATCHER=$!
  run_folder_note "$RUN_WATCHER"
}
# run_folder_end <pid> <seconds>: SIGTERM to the process noted, SIGKILL once it has not
# ended within the seconds (both only to that very process); it is not waited for.
run_folder_end() {
  local i=0 t
  run_folder_signal TERM "$1"
  run_folder_start_of "$1" t
  while [ -n "$t" ] && [ "$i" -lt $(($2 * 20)) ]; do
    sleep 0.05
    i=$((i + 1))
    run_folder_start_of "$1" t
  done
  [ -z "$t" ] || run_folder_signal KILL "$1"
}
# run_folder_unwatch: the watcher ended (SIGTERM; it ends within one pause) and waited
# for, bounded: one that has not ended within 10 s is killed.
run_folder_unwatch() {
  if [ -n "${RUN_WATCHER:-}" ]; then
    run_folder_end "$RUN_WATCHER" 10
    wait "$RUN_WATCHER" 2>/dev/null || true
  fi
  RUN_WATCHER=
}
