#!/usr/bin/env bash
# Checks that the test suite leaves nothing behind in the temporary folder.
#   qzv-tmp-check.sh snapshot <state file>   before the suite: notes the entries there
#   qzv-tmp-check.sh check <state file>      after it: fails naming each new entry
# Only entries with the prefix of the test helpers' folders ("qzv_", see
# testsupport/Src/QzvTestTmp.cpp) are looked at. Their names carry the process id
# of the test that made them ("qzv_<tag>_<pid>_XXXXXX"): an entry whose process
# still runs belongs to a test still going (another suite sharing the temporary
# folder) and is not counted.
set -u
mode=${1:-}
state=${2:-}
if [ -z "$mode" ] || [ -z "$state" ]; then
  echo "usage: $0 snapshot|check <state file>" >&2
  exit 2
fi
tmp=${TMPDIR:-/tmp}
tmp=${tmp%/}
[ -n "$tmp" ] || tmp=/
list() { find "$tmp" -mindepth 1 -maxdepth 1 -name 'qzv_*' -printf '%f\n' 2>/dev/null | LC_ALL=C sort; }

case "$mode" in
  snapshot)
    list >"$state" || exit 2
    echo "$(wc -l <"$state") entries named qzv_* in $tmp before the tests"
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
    echo "nothing left behind in $tmp"
    ;;
  *)
    echo "usage: $0 snapshot|check <state file>" >&2
    exit 2
    ;;
esac
