#!/usr/bin/env bash
# Fuzzes every parser of outside input for a while. With clang (and its libFuzzer) the
# harnesses are built as libFuzzer programs with AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-fuzz; otherwise the deterministic driver of the
# ordinary build runs with many more inputs and a seed of the caller's choice.
#   FUZZ_SECONDS (default 60)  time per harness with libFuzzer
#   FUZZ_RUNS (default 200000) mutated inputs per harness with the deterministic driver
#   FUZZ_SEED (default: the time)
# Findings are written to ./fuzz-findings; the saved corpora are never changed.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/fuzz.sh
  Fuzzes every parser of outside input: libFuzzer programs with ASan+UBSan in
  ./build-fuzz where clang is installed, else the deterministic driver of ./build.
  Findings go to ./fuzz-findings.
  -h, --help  this text
Environment:
  FUZZ_SECONDS  time per harness with libFuzzer (default 60)
  FUZZ_RUNS     mutated inputs per harness with the deterministic driver (default 200000)
  FUZZ_SEED     the seed (default: the time)
  FUZZ_DRIVER=deterministic  the deterministic driver even where clang is installed
  BUILD_DIR     the build folder (default build-fuzz with libFuzzer, build otherwise)
  JOBS          parallel compile jobs of the libFuzzer build (default 3)
USAGE
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "fuzz.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
SECONDS_PER=${FUZZ_SECONDS:-60}
RUNS=${FUZZ_RUNS:-200000}
SEED=${FUZZ_SEED:-$(date +%s)}
JOBS=${JOBS:-3}
FUZZERS=(
  "lib/QzvParams/fuzz_QzvParams_ptCommand lib/QzvParams/fuzz/corpus/pt_command"
  "lib/QzvTrajectoryOptimization/fuzz_QzvTrajectoryOptimization_file lib/QzvTrajectoryOptimization/fuzz/corpus/trajectory_file"
  "lib/QzvIndustrialTraj/fuzz_QzvIndustrialTraj_patternFile lib/QzvIndustrialTraj/fuzz/corpus/pattern_file"
  "lib/QzvFeedrateOptimization/fuzz_QzvFeedrateOptimization_curveFile lib/QzvFeedrateOptimization/fuzz/corpus/curve_file"
)
if command -v clang++ >/dev/null 2>&1 && [ "${FUZZ_DRIVER:-}" != deterministic ]; then
  BUILD=${BUILD_DIR:-build-fuzz}
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZV_LIBFUZZER=ON \
    -DQZV_SANITIZE=ON -DQZV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link"
  targets=()
  for f in "${FUZZERS[@]}"; do targets+=("$(basename "${f%% *}")"); done
  cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"
  mkdir -p fuzz-findings
  for f in "${FUZZERS[@]}"; do
    bin=$BUILD/${f%% *}; corpus=${f##* }
    work=$(mktemp -d); cp "$corpus"/* "$work"/
    echo "== $(basename "$bin")"
    "$bin" -max_total_time="$SECONDS_PER" -seed="$SEED" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix=fuzz-findings/ "$work" "$corpus"
    rm -rf "$work"
  done
else
  BUILD=${BUILD_DIR:-build}
  for f in "${FUZZERS[@]}"; do
    bin=$BUILD/${f%% *}; corpus=${f##* }
    echo "== $(basename "$bin")"
    "$bin" -runs="$RUNS" -seed="$SEED" "$corpus"
  done
fi
