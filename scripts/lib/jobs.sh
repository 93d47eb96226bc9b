# shellcheck shell=bash
# Sourced by the user scripts: JOBS, the most jobs they run at once (compile jobs, tests
# under ctest, sanitizer test binaries). Unset or empty: one per core, but no more than
# one per 2 GB of memory (the Eigen-heavy test sources need up to about 1.5 GB each to
# compile, a ThreadSanitizer test binary about as much to run).
#
#   qzv_jobs <script name>   sets and exports JOBS; anything but a whole number from 1 to
#                            4 per core (at least 4) is refused (status 2, with the range)
qzv_jobs() {
  local cores max
  cores=$(nproc 2>/dev/null || echo 1)
  max=$((cores * 4))
  [ "$max" -ge 4 ] || max=4
  if [ -z "${JOBS:-}" ]; then
    JOBS=$cores
    local mem_kb by_mem
    mem_kb=$(awk '/MemTotal/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
    by_mem=$((mem_kb / 2000000))
    [ "$by_mem" -ge 1 ] && [ "$by_mem" -lt "$JOBS" ] && JOBS=$by_mem
  elif ! [[ "$JOBS" =~ ^[1-9][0-9]{0,5}$ ]] || [ "$JOBS" -gt "$max" ]; then
    echo "$1: JOBS must be a whole number from 1 to $max (4 per core of the $cores here; it is \"$JOBS\")" >&2
    exit 2
  fi
  export JOBS
}
