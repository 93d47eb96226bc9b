#!/usr/bin/env bash
# Checks scripts/gtest-log-failures.sh on GoogleTest logs as the binaries write them: a
# clean run, failed tests (plain and parameterised, each named once although the summary
# repeats them), a sanitizer report that stops the binary inside a test, a signal, the
# time limit, and a binary that fails after its tests.
set -uo pipefail
usage() {
  cat <<'USAGE'
Usage: bash scripts/gtest-log-failures-selftest.sh
  Checks scripts/gtest-log-failures.sh on GoogleTest logs as the binaries write them
  (ctest: gtest_log_failures_selftest).
  -h, --help  this text
USAGE
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "gtest-log-failures-selftest.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/gtest-log-failures.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fails=0
check() {  # <case> <log text> <exit status> <expected output>
  printf '%s' "$2" > "$dir/log"
  local got
  got=$(bash "$here/gtest-log-failures.sh" "$dir/log" "$3")
  if [ "$got" != "$4" ]; then
    printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$4" "$got"
    fails=1
  else
    echo "ok   $1"
  fi
}

check "clean run" '[==========] Running 2 tests from 1 test suite.
[----------] 2 tests from Pool
[ RUN      ] Pool.Starts
[       OK ] Pool.Starts (3 ms)
[ RUN      ] Pool.Stops
[       OK ] Pool.Stops (1 ms)
[==========] 2 tests from 1 test suite ran. (4 ms total)
[  PASSED  ] 2 tests.
' 0 ''

check "failed tests" '[ RUN      ] Lspb.Reinit
test_lspb.cpp:386: Failure
Expected equality of these values:
  allocations
    Which is: 6
  0
[  FAILED  ] Lspb.Reinit (12 ms)
[ RUN      ] Lspb.Plain
[       OK ] Lspb.Plain (0 ms)
[ RUN      ] Cases/Gen.Holds/1
gen.cpp:20: Failure
Value of: ok
[  FAILED  ] Cases/Gen.Holds/1, where GetParam() = 4 (0 ms)
[==========] 3 tests from 2 test suites ran. (12 ms total)
[  PASSED  ] 1 test.
[  FAILED  ] 2 tests, listed below:
[  FAILED  ] Lspb.Reinit
[  FAILED  ] Cases/Gen.Holds/1, where GetParam() = 4

 2 FAILED TESTS
' 1 'Lspb.Reinit
Cases/Gen.Holds/1'

check "sanitizer report stops a test" '[ RUN      ] Link.Connects
[       OK ] Link.Connects (5 ms)
[ RUN      ] Link.Reconnects
==================
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 8 at 0x7b0400000010 by thread T2:
    #0 qzv::Link::onState() link.cpp:99
SUMMARY: ThreadSanitizer: data race link.cpp:99 in qzv::Link::onState()
==================
' 66 'Link.Reconnects (stopped: WARNING: ThreadSanitizer: data race (pid=4242))'

check "signal caught by the sanitizer" '[ RUN      ] Link.Connects
ThreadSanitizer:DEADLYSIGNAL
==32568==ERROR: ThreadSanitizer: SEGV on unknown address 0x000000007f38 (pc 0x7f00d3aa8eec bp 0x00000000000b sp 0x7ffd378f9660 T32568)
==32568==The signal is caused by a READ memory access.
' 66 'Link.Connects (stopped: ERROR: ThreadSanitizer: SEGV on unknown address 0x000000007f38)'

check "signal" '[ RUN      ] Link.Connects
' 139 'Link.Connects (stopped: signal SIGSEGV)'

check "time limit" '[ RUN      ] Link.Connects
[       OK ] Link.Connects (5 ms)
[ RUN      ] Link.Waits
' 124 'Link.Waits (stopped: the time limit was reached)'

check "failure after the tests" '[ RUN      ] Link.Connects
[       OK ] Link.Connects (5 ms)
[  PASSED  ] 1 test.
==================
WARNING: ThreadSanitizer: thread leak (pid=77)
' 66 '(no test named: WARNING: ThreadSanitizer: thread leak (pid=77))'

check "a failed test before a crash" '[ RUN      ] A.One
a.cpp:1: Failure
[  FAILED  ] A.One (1 ms)
[ RUN      ] A.Two
' 134 'A.One
A.Two (stopped: signal SIGABRT)'

# A status of 0 never names a test, even for a log cut short (a binary that passes).
check "status 0" '[ RUN      ] A.One
' 0 ''

exit $fails
