#!/usr/bin/env bash
# Checks the leftover check on a temporary folder of its own: an entry made
# after the snapshot fails it by name, one of a running test does not, nor do
# entries that were there before, are gone again or belong to another suite.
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
"$check" check "$state" "bad/id" >/dev/null 2>&1 && fail "a bad suite id is taken"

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

# With a suite id only that suite's folders count.
"$check" snapshot "$state.s" s1 >/dev/null || fail "snapshot of a suite"
mkdir "$TMPDIR/qzv_other_s2_${dead}_eeeeee" "$TMPDIR/qzv_plain_${dead}_ffffff"
"$check" check "$state.s" s1 >/dev/null || fail "another suite's folder is reported"
mkdir "$TMPDIR/qzv_mine_s1_${dead}_gggggg" "$TMPDIR/qzv_busy_s1_$$_hhhhhh"
suiteOut=$("$check" check "$state.s" s1) && fail "the suite's leftover passes: $suiteOut"
grep -q "qzv_mine_s1_${dead}_gggggg" <<<"$suiteOut" || fail "the suite's leftover is not named: $suiteOut"
[ "$(grep -c '^  qzv_' <<<"$suiteOut")" -eq 1 ] || fail "more than the suite's leftover is named: $suiteOut"
grep -q "qzv_left_${dead}_dddddd" <<<"$out" || fail "the leftover folder is not named: $out"
grep -q "qzv_file_without_pid" <<<"$out" || fail "the leftover file is not named: $out"
grep -q "qzv_running_" <<<"$out" && fail "a running test's folder is named: $out"
grep -q "qzv_old_" <<<"$out" && fail "an entry from before is named: $out"
echo "leftover check works"
