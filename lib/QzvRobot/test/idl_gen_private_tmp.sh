#!/usr/bin/env bash
# The IDL generation of the build (cmake/qzv-fastddsgen.sh) writes nothing in /tmp and is
# not steered by what another user leaves there: in a private mount namespace with a
# /tmp of its own, another user (uid 65534) plants a link at the name fastddsgen's
# preprocessed copy would take in /tmp, to a file of root's. The generation must end
# with status 0 and every type support made, the file must be as it was, and nothing
# new may be in /tmp.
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
  exec unshare --mount env QZV_IDLGEN_INSIDE=1 "$0" "$work/gen.sh" "$2" "$work/$(basename -- "$3")" "$work"
fi
gen=$1 fastddsgen=$2 idl=$3 work=$4
mount --make-rprivate /
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp

stem=$(basename -- "$idl" .idl)
printf 'root only\n' >/tmp/victim
chmod 600 /tmp/victim
setpriv --reuid=65534 --regid=65534 --clear-groups ln -s /tmp/victim "/tmp/$stem.idl.cc"
before=$(find /tmp -mindepth 1 | sort)

status=0
bash "$gen" "$fastddsgen" "$idl" "$work/gen" "$work/tmp" >"$work/gen.log" 2>&1 || status=$?
fail=0
if [ "$status" -ne 0 ]; then
  echo "FAIL: the generation ended with status $status:"; cat "$work/gen.log"; fail=1
fi
for f in "$stem.cxx" "$stem.h" "${stem}PubSubTypes.cxx" "${stem}PubSubTypes.h"; do
  if [ ! -s "$work/gen/$f" ]; then echo "FAIL: $f was not made"; fail=1; fi
done
if [ "$(cat /tmp/victim)" != "root only" ]; then
  echo "FAIL: root's file was written through the link another user planted in /tmp"; fail=1
fi
after=$(find /tmp -mindepth 1 | sort)
if [ "$before" != "$after" ]; then
  echo "FAIL: the generation left something in /tmp:"; diff <(echo "$before") <(echo "$after") || true; fail=1
fi
[ "$fail" -eq 0 ] && echo "the IDL generation wrote nothing in /tmp"
exit "$fail"
