#!/usr/bin/env bash
# Checks that the test suite leaves nothing behind in the temporary folder.
#   qzv-tmp-check.sh snapshot <state file> [suite id]   before the suite: notes the entries there
#   qzv-tmp-check.sh check <state file> [suite id]      after it: fails naming each new entry
# Only entries named like the test helpers' folders are looked at ("qzv_", see
# testsupport/Src/QzvTestTmp.cpp), with a suite id only those of that suite
# ("qzv_<tag>_<suite id>_<pid>_XXXXXX"; ctest gives each test the id of its build
# tree): other trees' tests running meanwhile on the same machine do not count.
# The process id tells a folder of a test still running (not counted) from one
# left behind.
set -u
mode=${1:-}
state=${2:-}
suite=${3:-}
if [ -z "$mode" ] || [ -z "$state" ]; then
  echo "usage: $0 snapshot|check <state file> [suite id]" >&2
  exit 2
fi
case "$suite" in
  *[!a-z0-9]*) echo "bad suite id: $suite" >&2; exit 2 ;;
esac
pattern='qzv_*'
[ -z "$suite" ] || pattern="qzv_*_${suite}_*"

# The folder std::filesystem::temp_directory_path() gives the tests.
tmp=${TMPDIR:-${TMP:-${TEMP:-${TEMPDIR:-/tmp}}}}
tmp=${tmp%/}
[ -n "$tmp" ] || tmp=/
list() { find "$tmp" -mindepth 1 -maxdepth 1 -name "$pattern" -printf '%f\n' 2>/dev/null | LC_ALL=C sort; }

case "$mode" in
  snapshot)
    list >"$state" || exit 2
    echo "$(wc -l <"$state") entries named $pattern in $tmp before the tests"
    ;;
  check)
    if [ ! -f "$state" ]; then
      echo "no snapshot $state: run the snapshot first" >&2
      exit 2
    fi
    leftovers=()
    while IFS= read -r name; do
      [ -n "$name" ] || continue
      [ -e "$tmp/$name" ] || continue  # removed meanwhile
      pid=$(sed -nE 's/^qzv_.*_([0-9]+)_[A-Za-z0-9]{6}$/\1/p' <<<"$name")
      if [ -n "$pid" ] && [ -d "/proc/$pid" ]; then continue; fi
      leftovers+=("$name")
    done < <(LC_ALL=C comm -13 "$state" <(list))
    if [ ${#leftovers[@]} -gt 0 ]; then
      echo "the tests left ${#leftovers[@]} entries behind in $tmp:"
      printf '  %s\n' "${leftovers[@]}"
      exit 1
    fi
    echo "nothing named $pattern left behind in $tmp"
    ;;
  *)
    echo "usage: $0 snapshot|check <state file> [suite id]" >&2
    exit 2
    ;;
esac
