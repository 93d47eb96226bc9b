#!/usr/bin/env bash
# Checks the leftover check on a temporary folder of its own: an entry made
# after the snapshot fails it by name, one of a running test does not, nor do
# entries that were there before or are gone again.
set -u
check=$(dirname "$0")/qzv-tmp-check.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tmpcheck-selftest.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
state=$work/state
fail() { echo "FAILED: $*"; exit 1; }

mkdir "$TMPDIR/qzv_old_1_aaaaaa" "$TMPDIR/other_dir"
"$check" snapshot "$state" >/dev/null || fail "snapshot"
"$check" check "$state" >/dev/null || fail "an unchanged folder is reported"

mkdir "$TMPDIR/qzv_gone_1_bbbbbb" && rmdir "$TMPDIR/qzv_gone_1_bbbbbb"
mkdir "$TMPDIR/qzv_running_$$_cccccc"  # this script's own process still runs
touch "$TMPDIR/not_ours"
"$check" check "$state" >/dev/null || fail "a running test's folder or a foreign entry is reported"

# A process id that does not run: the one of a finished child.
sh -c 'exit 0' & dead=$!
wait "$dead"
mkdir "$TMPDIR/qzv_left_${dead}_dddddd"
touch "$TMPDIR/qzv_file_without_pid"
out=$("$check" check "$state") && fail "leftovers pass: $out"
grep -q "qzv_left_${dead}_dddddd" <<<"$out" || fail "the leftover folder is not named: $out"
grep -q "qzv_file_without_pid" <<<"$out" || fail "the leftover file is not named: $out"
grep -q "qzv_running_" <<<"$out" && fail "a running test's folder is named: $out"
grep -q "qzv_old_" <<<"$out" && fail "an entry from before is named: $out"
echo "leftover check works"
