#!/usr/bin/env bash
# Configures and builds the project in ./build (Release), in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# Paths inside the checkout are hashed relative to it, so ccache hits carry over
# between clones in different folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# One compile job per core, but no more than one per 2 GB of memory: the Eigen-heavy
# test sources need up to about 1.5 GB each.
if [ -z "${JOBS:-}" ]; then
  JOBS=$(nproc)
  mem_kb=$(awk '/MemTotal/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
  by_mem=$(( mem_kb / 2000000 ))
  [ "$by_mem" -ge 1 ] && [ "$by_mem" -lt "$JOBS" ] && JOBS=$by_mem
fi
GEN=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$BUILD_DIR/Makefile" ] && GEN=(-G Ninja)
cmake -S . -B "$BUILD_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} "$@"
cmake --build "$BUILD_DIR" -j "$JOBS"
