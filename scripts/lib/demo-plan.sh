# shellcheck shell=bash
# Sourced by scripts/run.sh and scripts/run-arm.sh: the plans helmsman's console lists.
# Its `m` answer is written in one piece to its output (the scripts' log file):
#   plans:
#     [0] demoSquare
#   primitives:
#     [1] Hold
#     ...
# The primitives are numbered on from the plans, so only an entry under "plans:" is a
# plan, whatever its name.

# demo_plans <log>: the plans of the first listing in the log, one "<index> <name>" a line.
demo_plans() {
  awk '/^plans:$/ { on = 1; next }
       on && /^ *\[[0-9]+\] / { i = $1; gsub(/[^0-9]/, "", i); sub(/^ *\[[0-9]+\] /, ""); print i " " $0; next }
       on { exit }' "$1"
}

# demo_plan_index <log> <plan>: the plan's index in the first listing; status 1 when it
# lists no plan of that name.
demo_plan_index() {
  local line
  while IFS= read -r line; do
    [ "${line#* }" = "$2" ] && { printf '%s\n' "${line%% *}"; return 0; }
  done < <(demo_plans "$1")
  return 1
}

# demo_plan_names <log>: the listed plans' names, separated by ", " ("none" for none).
demo_plan_names() {
  local names
  names=$(demo_plans "$1" | sed 's/^[0-9]* //' | paste -sd, - | sed 's/,/, /g')
  printf '%s\n' "${names:-none}"
}

# demo_sample_plans <specs folder>: the names of the plans helmsman loads from the
# folder's plan list (plans/plans.xml), one a line, worked out from the files before
# anything starts: each <plan_file> entry (a file in plans/) and each .plan file of each
# <plan_dir> entry (a folder in plans/), by the plan_name it gives. Status 1, and
# nothing, when the list cannot be worked out that way (no list, an entry of another
# form, a plan file without a plan_name, an archive of plans named): helmsman's own
# listing decides then.
demo_sample_plans() {
  local plans=$1/plans entry f name
  local -a files=()
  [ -f "$plans/plans.xml" ] || return 1
  ! grep -q "QNX_remote_plan_dir" "$plans/plans.xml" || return 1
  while IFS= read -r entry; do
    case "$entry" in
      "plan_file "?*) files+=("$plans/${entry#plan_file }") ;;
      "plan_dir "?*)
        [ -d "$plans/${entry#plan_dir }" ] || return 1
        for f in "$plans/${entry#plan_dir }"/*.plan; do [ ! -f "$f" ] || files+=("$f"); done
        ;;
      *) return 1 ;;
    esac
  done < <(tr '\n' ' ' <"$plans/plans.xml" | grep -oE '<plan_(file|dir)>[^<]*</plan_(file|dir)>|<plan_(file|dir)>' |
    sed -E 's#^<(plan_(file|dir))>[[:space:]]*([^[:space:]<]*)[^<]*(</plan_(file|dir)>)?$#\1 \3#')
  # The names are printed once every file has given one.
  local -a names=()
  for f in ${files[@]+"${files[@]}"}; do
    name=$(sed -nE 's/^[[:space:]]*plan_name:[[:space:]]*"([^"]*)".*/\1/p' "$f" 2>/dev/null | head -n1)
    [ -n "$name" ] || return 1
    names+=("$name")
  done
  [ ${#names[@]} -eq 0 ] || printf '%s\n' "${names[@]}"
}

# demo_plan_log_summary <run folder> <plan> <outcome> [<run folder as shown>]: one line on
# the plan's newest log (CSV) in the folder: its rows and the arm time they cover (its
# first column, ProgramTime, from its first row to its last: the clock of the arm's states,
# which runs from the arm's start, not from the plan's), and how the plan ended. The
# log keeps the newest max_duration seconds of a plan (the plan file's plan_log), so a
# longer plan's log starts after the plan's start. <outcome> is "finished" (or "finished"
# and what came after it, as a stop during the program's end), or what ended the plan
# otherwise ("failed", "stopped by ..."), which the line says the plan did not finish.
demo_plan_log_summary() {
  local dir=$1 plan=$2 outcome=$3 shown=${4:-$1} csv span keep end
  case "$outcome" in
    finished*) end="the plan $outcome" ;;
    *) end="the plan did not finish: $outcome" ;;
  esac
  csv=$(ls -t "$dir"/"$plan"_*.csv 2>/dev/null | head -n1 || true)
  if [ -z "$csv" ]; then
    printf 'plan log: none written; %s\n' "$end"
    return 0
  fi
  span=$(awk -F, 'NR > 1 && NF > 1 { n++; if (n == 1) a = $1; b = $1 }
    END { if (n) printf "%d rows, arm time %s to %s s", n, a, b; else printf "no rows" }' "$csv")
  keep=$(sed -n 's/.*max_duration: *\([0-9.][0-9.]*\).*/\1/p' "$dir/specs/plans/$plan.plan" 2>/dev/null | head -n1 || true)
  printf 'plan log %s: %s%s; %s\n' "$shown${csv#"$dir"}" "$span" \
    "${keep:+ (it keeps the newest $keep s of a plan)}" "$end"
}

# demo_log_text: the log lines on standard input without what the programs' loggers put
# before the text (helmsman's "[<date time>][<level>] ", stagehand's "[<time>] [<level>] [<cycle>] ",
# an error report's "Description : " and "[UI]"), and a plan transition's tag.
demo_log_text() {
  sed -E 's/^\[[^]]*\] ?\[[^]]*\] //; s/^\[[0-9]+\] //; s/^Description *: //; s/^\[UI\]//; s/^\[PT_TRANSITION\] - //; s/^\[PT ADD\] //'
}
