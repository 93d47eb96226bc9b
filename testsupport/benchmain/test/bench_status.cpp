// A benchmark program built as every other (qzv_benchmark): one benchmark that runs,
// one that stops with an error when QZV_BENCH_FAIL is set, as a benchmark whose set-up
// or run failed does (its message: QZV_BENCH_FAIL_MESSAGE, or "planted failure"), and one
// that is skipped when QZV_BENCH_SKIP is set, as one that cannot run here.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "QzvBenchRun.h"

namespace {

void BM_Runs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Runs);

void BM_FailsWhenAsked(benchmark::State& state) {
  const bool fail = std::getenv("QZV_BENCH_FAIL") != nullptr;
  const char* message = std::getenv("QZV_BENCH_FAIL_MESSAGE");
  for (auto _ : state) {
    if (fail) {
      state.SkipWithError(message != nullptr ? message : "planted failure");
      break;
    }
    benchmark::DoNotOptimize(state.iterations());
  }
}
BENCHMARK(BM_FailsWhenAsked);

void BM_SkippedWhenAsked(benchmark::State& state) {
  if (std::getenv("QZV_BENCH_SKIP") != nullptr) {
    state.SkipWithError((std::string(qzv::bench::k_skipped) + "not here").c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_SkippedWhenAsked);

}  // namespace
