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

# demo_plan_log_summary <run folder> <plan> <outcome> [<run folder as shown>]: one line on
# the plan's newest log (CSV) in the folder: its rows and the plan time they cover (its
# first column, ProgramTime, from its first row to its last), and how the plan ended. The
# log keeps the newest max_duration seconds of a plan (the plan file's plan_log), so a
# longer plan's log starts after the plan's start. <outcome> is "finished", or what ended
# it otherwise ("failed", "stopped by ..."), which the line says the plan did not finish.
demo_plan_log_summary() {
  local dir=$1 plan=$2 outcome=$3 shown=${4:-$1} csv span keep end
  if [ "$outcome" = finished ]; then end="the plan finished"; else end="the plan did not finish: $outcome"; fi
  csv=$(ls -t "$dir"/"$plan"_*.csv 2>/dev/null | head -n1 || true)
  if [ -z "$csv" ]; then
    printf 'plan log: none written; %s\n' "$end"
    return 0
  fi
  span=$(awk -F, 'NR > 1 && NF > 1 { n++; if (n == 1) a = $1; b = $1 }
    END { if (n) printf "%d rows, plan time %s to %s s", n, a, b; else printf "no rows" }' "$csv")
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
