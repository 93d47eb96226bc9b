#!/usr/bin/env bash
# A whole command whose verdict is its status (scripts/run-arm.sh --measure, a demo run):
# run again where the machine stalled past the arm's watch (stalled-runs.sh), its
# output shown as it comes; its status from its first run the machine held; 77 when
# every run stalled.
#
#   bash rerun-stalled.sh <command> [<argument>...]
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: rerun-stalled.sh <command> [<argument>...]" >&2; exit 2; }
# shellcheck source=testsupport/stalls/stalled-runs.sh
source "$(dirname "$0")/stalled-runs.sh"
log=$(mktemp "${TMPDIR:-/tmp}/qzv-rerun-stalled.XXXXXX") || exit 1
trap 'rm -f -- "$log"' EXIT
for k in $(seq "$STALLED_RUNS"); do
  rc=0
  "$@" 2>&1 | tee "$log" || rc=${PIPESTATUS[0]}
  stalled_run "$k" "$(cat "$log")" && continue
  exit "$rc"
done
stalled_skip
