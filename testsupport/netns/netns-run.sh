#!/usr/bin/env bash
# Runs a command inside a private network namespace that has only a loopback
# interface, up, with multicast on and 224.0.0.0/4 routed to it, and a private,
# empty /dev/shm, so DDS discovery and data never leave the machine and parallel
# runs never see each other (not even over the shared-memory transport).
#
#   testsupport/netns/netns-run.sh COMMAND [ARGS...]
#
# Works as root, or as a normal user where unprivileged user namespaces are
# allowed. Where no namespace can be made it prints a message starting with
# "netns-run: SKIP" and exits with status 77 (the "skipped" code ctest understands
# through the SKIP_RETURN_CODE property), without running the command.
set -u
if [ "${QZV_NETNS_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" = 0 ]; then
    unshare --net --mount true 2>/dev/null && exec unshare --net --mount env QZV_NETNS_INSIDE=1 "$0" "$@"
  fi
  unshare --user --map-root-user --net --mount true 2>/dev/null &&
    exec unshare --user --map-root-user --net --mount env QZV_NETNS_INSIDE=1 "$0" "$@"
  echo "netns-run: SKIP: cannot create a private network namespace here (needs root or unprivileged user namespaces)" >&2
  exit 77
fi
set -e
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
mount --make-rprivate /
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm
unset QZV_NETNS_INSIDE
exec "$@"
