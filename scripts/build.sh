#!/usr/bin/env bash
# Configures and builds the project in ./build (Release), in parallel (usage below, or
# --help).
#
# A build folder that is already configured is not configured again unless an option
# given differs from its cached value or the build type changes (the build itself re-runs
# CMake when a CMakeLists.txt changed), so a build with nothing changed does nothing.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/build.sh [--target <name>]... [-D<OPTION>=<value>]...
  (no argument)        everything (libraries, programs, tests, benchmarks, fuzz drivers)
  --target <name>      only the named target and what it needs (may be repeated)
  -D<OPTION>=<value>   configures with the CMake option, then builds (may be repeated)
  -h, --help           this text
Environment:
  BUILD_DIR   the build folder (default build)
  BUILD_TYPE  the CMake build type (default Release)
  JOBS        parallel compile jobs, 1 to 4 per core (default: one per core, at most one
              per 2 GB of memory)
USAGE
}
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-Release}
TARGETS=()
CMAKE_ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target)
      [ $# -ge 2 ] || { echo "build.sh: --target needs a target name" >&2; exit 2; }
      TARGETS+=(--target "$2")
      shift 2
      ;;
    -D?*) CMAKE_ARGS+=("$1"); shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "build.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
# Paths inside the checkout are hashed relative to it, so ccache hits carry over
# between clones in different folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh
qzv_jobs build.sh
CACHE="$BUILD_DIR/CMakeCache.txt"
# The value of a cache entry, or nothing.
cached() { awk -v n="$1" 'index($0, n ":") == 1 || index($0, n "=") == 1 { sub(/^[^=]*=/, ""); print; exit }' "$CACHE" 2>/dev/null; }
# True when the folder lacks a configuration, the build type or one of the -D options given.
needs_configure() {
  [ -f "$CACHE" ] || return 0
  [ "$(cached CMAKE_BUILD_TYPE)" = "$BUILD_TYPE" ] || return 0
  local a name value
  for a in "${CMAKE_ARGS[@]}"; do
    case "$a" in
      -D?*=*)
        name=${a#-D}; value=${name#*=}; name=${name%%=*}; name=${name%%:*}
        [ "$(cached "$name")" = "$value" ] || return 0
        ;;
      *) return 0 ;;  # a -D without a value: let CMake see it
    esac
  done
  return 1
}
if needs_configure; then
  GEN=()
  command -v ninja >/dev/null 2>&1 && [ ! -f "$BUILD_DIR/Makefile" ] && [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && GEN=(-G Ninja)
  cmake -S . -B "$BUILD_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${CMAKE_ARGS[@]}"
fi
cmake --build "$BUILD_DIR" -j "$JOBS" "${TARGETS[@]}"
