#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when some are missing (usage
# below, or --help).
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/deps.sh
  Installs the Debian packages the project needs that are missing (apt-get update, then
  apt-get install, as root or through sudo); does nothing when none is missing.
  -h, --help  this text
Environment:
  QZV_APT_LOCK_WAIT  seconds to wait for another package installation's locks (default 1200)
USAGE
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "deps.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done
PKGS=(
  build-essential cmake ninja-build ccache pkg-config git iproute2
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libspdlog-dev libfmt-dev libasio-dev
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  libfastrtps-dev libfastcdr-dev fastddsgen
  libtinyxml-dev libtinyxml2-dev
  coinor-libclp-dev coinor-libcoinutils-dev libnlopt-dev libnlopt-cxx-dev
  libnanomsg-dev libarchive-dev libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev
  libtelnet-dev libgoogle-perftools-dev libboost-dev libssl-dev zlib1g-dev
  liborocos-kdl-dev coinor-libipopt-dev libmodbus-dev
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Another install (unattended upgrades, a second job) may hold the package manager's
# locks: wait for them instead of failing, up to QZV_APT_LOCK_WAIT seconds (default 20 min).
LOCK_WAIT=${QZV_APT_LOCK_WAIT:-1200}
apt_locked() {
  local f
  for f in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
    [ -e "$f" ] || continue
    # dpkg and apt hold these with fcntl locks; F_GETLK tells whether one is held without taking it.
    if command -v python3 >/dev/null 2>&1; then
      python3 - "$f" <<'PY' || return 0
import fcntl, struct, sys
try:
    fd = open(sys.argv[1], 'rb')
except OSError:
    sys.exit(0)  # unreadable as this user: apt-get itself will wait or report
# F_GETLK asks who would block a write lock without taking one (struct flock of x86-64/arm64).
req = struct.pack('=hh4xqqi4x', fcntl.F_WRLCK, 0, 0, 0, 0)
res = fcntl.fcntl(fd, fcntl.F_GETLK, req)
sys.exit(1 if struct.unpack('=hh4xqqi4x', res)[0] != fcntl.F_UNLCK else 0)
PY
    fi
  done
  return 1
}
# A stop (Ctrl-C, SIGTERM, a closed terminal) ends what this script started with it: the
# package tool gets SIGTERM (sudo passes it on), and SIGKILL once it has not ended within
# 20 s; then the script ends with 130, 143 or 129. The tool and the pauses run in the
# background and are waited for, so a stop is taken at once, not after them.
CHILD=
OUT_FILE=
stopped() {
  local i=0
  trap '' INT TERM HUP
  { echo; echo "deps.sh: stopped ($1): the package installation ends"; } 2>/dev/null || true
  if [ -n "$CHILD" ]; then
    kill -TERM "$CHILD" 2>/dev/null || true
    while kill -0 "$CHILD" 2>/dev/null && [ "$i" -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$CHILD" 2>/dev/null || true
    wait "$CHILD" 2>/dev/null || true
  fi
  exit "$2"
}
trap 'stopped Ctrl-C 130' INT
trap 'stopped SIGTERM 143' TERM
trap 'stopped "a closed terminal" 129' HUP
trap '[ -z "$OUT_FILE" ] || rm -f "$OUT_FILE"' EXIT
# run_bg <command>...: the command in the background, waited for; its status.
run_bg() {
  local rc=0
  "$@" &
  CHILD=$!
  wait "$CHILD" || rc=$?
  CHILD=
  return $rc
}
run_apt() {
  local waited=0 out rc
  [ -n "$OUT_FILE" ] || OUT_FILE=$(mktemp "${TMPDIR:-/tmp}/qzv-deps.XXXXXX")
  while :; do
    while apt_locked; do
      [ "$waited" -ge "$LOCK_WAIT" ] && { echo "package manager still locked after ${waited}s" >&2; return 1; }
      [ "$waited" = 0 ] && echo "waiting for another package installation to finish ..."
      run_bg sleep 5; waited=$((waited + 5))
    done
    rc=0
    run_bg "$@" >"$OUT_FILE" 2>&1 || rc=$?
    out=$(cat "$OUT_FILE")
    printf '%s\n' "$out"
    [ "$rc" = 0 ] && return 0
    # Lost the race for a lock between the test and the call: wait again.
    if printf '%s' "$out" | grep -qiE 'could not get lock|unable to acquire the dpkg frontend lock|unable to lock'; then
      [ "$waited" -ge "$LOCK_WAIT" ] && return "$rc"
      run_bg sleep 5; waited=$((waited + 5))
      continue
    fi
    return "$rc"
  done
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  run_apt $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" update
  run_apt $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" install -y \
    --no-install-recommends "${missing[@]}"
fi
