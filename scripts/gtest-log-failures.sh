#!/usr/bin/env bash
# Names the tests a GoogleTest binary's log shows failing, one a line:
#
#   bash scripts/gtest-log-failures.sh <log> [<exit status of the binary>]
#
# Each test that ended as failed ("[  FAILED  ] Suite.Name (N ms)") gives its name. A
# test that started ("[ RUN      ] Suite.Name") but never ended, when the binary ended
# otherwise than with status 0, is the one that was running when the process stopped:
# "Suite.Name (stopped: <why>)", the why being the first sanitizer report or runtime
# error after its start, else the signal or the exit status. A binary that failed with
# neither gives one line "(no test named: <why>)". Prints nothing for a clean log.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/gtest-log-failures.sh <log> [<exit status of the binary>]
  Names the tests the GoogleTest log shows failing, one a line (nothing for a clean log).
  -h, --help  this text
USAGE
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "") echo "gtest-log-failures.sh: no log given" >&2; usage >&2; exit 2 ;;
  -*) echo "gtest-log-failures.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 2 ] || { [ $# = 2 ] && ! [[ "$2" =~ ^[0-9]+$ ]]; }; then
  echo "gtest-log-failures.sh: unknown argument ${3:-$2}" >&2
  usage >&2
  exit 2
fi
log=$1
status=${2:-0}
[ -r "$log" ] || { echo "(no log: $log)"; exit 0; }
why_status=""
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  why_status="signal SIG$(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))"
elif [ "$status" = 124 ]; then
  why_status="the time limit was reached"
elif [ "$status" != 0 ]; then
  why_status="exit status $status"
fi
# Run under the C locale: the log may hold bytes that are not text.
LC_ALL=C awk -v status="$status" -v why_status="$why_status" '
  function report_line(line) {
    return line ~ /(WARNING|ERROR): (ThreadSanitizer|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)/ ||
           line ~ /ThreadSanitizer: (unexpected|CHECK failed)/ || line ~ /: runtime error: / ||
           line ~ /^terminate called/ || line ~ /Assertion .* failed/
  }
  # The test name of a status line: the fourth field, without a trailing comma
  # (a parameterised test goes on with ", where GetParam() = ...").
  function name_of(line,    f) {
    split(line, f, " ")
    sub(/,$/, "", f[4])
    return f[4]
  }
  /^\[ RUN      \] / { running = name_of($0); why = ""; next }
  /^\[       OK \] / { running = ""; next }
  /^\[  FAILED  \] [^ ]+ \(/ || /^\[  FAILED  \] [^ ]+, where / {
    n = name_of($0)
    if (!(n in seen)) { seen[n] = 1; order[++count] = n }
    running = ""
    next
  }
  report_line($0) {
    text = $0
    sub(/^[ \t=]*/, "", text)
    sub(/^[0-9]+==/, "", text)     # the process id of a sanitizer line ("==123==ERROR: ...")
    sub(/ \(pc 0x.*$/, "", text)   # and its registers
    if (length(text) > 160) text = substr(text, 1, 160) "..."
    if (running != "" && why == "") why = text
    if (first_report == "") first_report = text
  }
  END {
    for (i = 1; i <= count; ++i) print order[i]
    if (status != 0 && running != "") {
      print running " (stopped: " (why != "" ? why : why_status) ")"
    } else if (status != 0 && count == 0) {
      print "(no test named: " (first_report != "" ? first_report : why_status) ")"
    }
  }
' "$log"
