#!/usr/bin/env bash
# The IDL generation of the build (cmake/qzv-fastddsgen.sh) writes nothing in /tmp and is
# not steered by what another user leaves there: in a private mount namespace with a
# /tmp of its own, another user (uid 65534) plants a link at the name fastddsgen's
# preprocessed copy would take in /tmp, to a file of root's. The generation must end
# with status 0 and every type support made, the file and the link must be as they were,
# and nothing new may be in /tmp. A second generation after the IDL changed replaces what
# the first made, and an IDL that does not parse fails the generation. The folders' names
# hold a space.
#
#   idl_gen_private_tmp.sh GENERATOR FASTDDSGEN IDL WORK_DIR
#
# Needs root (a mount namespace and another user); otherwise exits 77 (skipped).
set -euo pipefail
if [ "${QZV_IDLGEN_INSIDE:-}" != 1 ]; then
  [ $# -eq 4 ] || { echo "usage: idl_gen_private_tmp.sh GENERATOR FASTDDSGEN IDL WORK_DIR" >&2; exit 2; }
  if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! unshare --mount true 2>/dev/null; then
    echo "idl_gen_private_tmp: SKIP: needs root, setpriv and a mount namespace" >&2
    exit 77
  fi
  work=$4
  rm -rf -- "$work"
  mkdir -p -- "$work"
  chmod 700 -- "$work"
  work=$(cd "$work" && pwd -P)
  case "$work/" in
    /tmp/*) echo "idl_gen_private_tmp: SKIP: the work folder $work is under /tmp, which the test replaces" >&2; exit 77 ;;
  esac
  # The inputs are copied into the work folder: the private /tmp hides a checkout under it.
  cp -- "$1" "$work/gen.sh"
  cp -- "$3" "$work/"
  # The caller's own Java options are no part of the test (they may ask for what it checks).
  exec unshare --mount env -u _JAVA_OPTIONS -u JDK_JAVA_OPTIONS -u JAVA_TOOL_OPTIONS QZV_IDLGEN_INSIDE=1 \
    bash "$(realpath -- "$0")" "$work/gen.sh" "$2" "$work/$(basename -- "$3")" "$work"
fi
gen=$1 fastddsgen=$2 idl=$3 work=$4
mount --make-rprivate /
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp

stem=$(basename -- "$idl" .idl)
printf 'root only\n' >/tmp/victim
chmod 600 /tmp/victim
setpriv --reuid=65534 --regid=65534 --clear-groups ln -s /tmp/victim "/tmp/$stem.idl.cc"
# What is in /tmp: each entry's kind, owner, inode and link target, so that an entry
# removed and made anew under its name shows.
listing() { find /tmp -mindepth 1 -printf '%p %y %U %i %l\n' | sort; }
before=$(listing)
out="$work/out dir" tmp="$work/tmp dir"
fail=0
generate() { bash "$gen" "$fastddsgen" "$1" "$out" "$tmp" >"$2" 2>&1; }  # <idl> <log>
# Root's file and /tmp as they were before the generations (<which generation>).
check_tmp() {
  if [ "$(cat /tmp/victim)" != "root only" ]; then
    echo "FAIL: $1 wrote root's file through the link another user planted in /tmp"; fail=1
  fi
  local after
  after=$(listing)
  if [ "$before" != "$after" ]; then
    echo "FAIL: $1 changed /tmp:"; diff <(echo "$before") <(echo "$after") || true; fail=1
  fi
}

status=0
generate "$idl" "$work/gen.log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the generation ended with status $status:"; cat "$work/gen.log"; fail=1
fi
for f in "$stem.cxx" "$stem.h" "${stem}PubSubTypes.cxx" "${stem}PubSubTypes.h"; do
  if [ ! -s "$out/$f" ]; then echo "FAIL: $f was not made"; fail=1; fi
done
check_tmp "the generation"

# The IDL gains a type (the same file name, so the same files): the second generation's
# files hold it.
mkdir -p -- "$work/changed"
cp -- "$idl" "$work/changed/$stem.idl"
printf '\nstruct QzvIdlGenProbe\n{\n    long probe_value;\n};\n' >>"$work/changed/$stem.idl"
status=0
generate "$work/changed/$stem.idl" "$work/gen2.log" || status=$?
for f in "$stem.h" "${stem}PubSubTypes.h"; do
  if [ "$status" -ne 0 ] || ! grep -q QzvIdlGenProbe "$out/$f"; then
    echo "FAIL: after the IDL changed, $f does not hold its new type (status $status):"; cat "$work/gen2.log"; fail=1
  fi
done

# An IDL that does not parse fails the generation.
mkdir -p -- "$work/broken"
printf 'struct Broken {\n  long\n' >"$work/broken/$stem.idl"
status=0
generate "$work/broken/$stem.idl" "$work/gen3.log" || status=$?
if [ "$status" -eq 0 ]; then
  echo "FAIL: an IDL that does not parse was generated with status 0:"; cat "$work/gen3.log"; fail=1
fi
check_tmp "a later generation"

[ "$fail" -eq 0 ] && echo "the IDL generation wrote nothing in /tmp, replaced its files and failed on a broken IDL"
exit "$fail"
