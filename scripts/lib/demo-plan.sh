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
