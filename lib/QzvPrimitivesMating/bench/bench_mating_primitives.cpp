// The mating primitives on the seven-joint test arm pressing on the simulated
// plane: one control-cycle step (execute, then checkTermination) while the
// strokes run, the arm held between steps, with the allocations per step; and
// the planning of the strokes (the "initMateTraj" job body and the LSPB
// profile it starts, until the profile is ready), per second of stroke.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "CPrimitiveRasterSlideMating.h"
#include "CPrimitiveRubMating.h"
#include "CPrimitiveSlideMating.h"
#include "MatingTestUtil.h"
#include "PtMotionBenchUtil.h"
#include "QzvAllocCounter.h"

namespace qzv::matetest {
namespace {

template <class T>
std::unique_ptr<T> entered(HoleSim& sim) {
  constexpr bool raster = std::is_same_v<T, CPrimitiveRasterSlideMating>;
  constexpr bool rub = std::is_same_v<T, CPrimitiveRubMating>;
  auto pt = sim.make<T>(matingConfig(raster ? "RASTERSLIDEMATING" : rub ? "RUBMATING" : "SLIDEMATING", raster));
  MatingInputs in;
  in.times = 20;
  if (rub) {
    in.range = 2.0;
    in.maxVel = 20.0;
  }
  setMatingInputs(*pt, in, raster);
  if (pt->enter(sim.states, &sim.cmds) != QZV_OK) return nullptr;
  return pt;
}

template <class T>
void BM_Cycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  HoleSim sim(false, matingPosture());
  sim.placeHole(Eigen::Vector3d::UnitZ(), 0.001, sim.tcp().m_rot * Eigen::Vector3d(0.2, 0.2, 0.0));
  auto pt = entered<T>(sim);
  auto* raster = dynamic_cast<CPrimitiveRasterSlideMating*>(pt.get());
  if (!pt || !cycleUntil(sim, *pt, [&] {
        return pt->m_matingStartTime >= 0.0 && (raster == nullptr || raster->m_rasterStartTime >= 0.0);
      })) {
    state.SkipWithError("the strokes did not start");
    return;
  }
  for (int k = 0; k < 100; ++k) (void)sim.cycle(*pt);
  // Every step at the same moment of the strokes, so that millions of steps never reach their end.
  const double t0 = pt->m_ptTime;
  test::AllocCounter count;
  for (auto _ : state) {
    pt->m_ptTime = t0;
    QzvSt st = pt->execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  if (pt->m_matingFinished || pt->m_terminated) state.SkipWithError("the strokes ended while measured");
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
}

template <class T>
void BM_Planning(benchmark::State& state) {
  pttest::ensureMotionPool();
  HoleSim sim(false, matingPosture());
  auto pt = entered<T>(sim);
  if (!pt) {
    state.SkipWithError("entry failed");
    return;
  }
  // The entry's own job first: the measured calls must not run beside it.
  const QzvMatingParams inputs = pt->m_params;
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pt->m_strokeGen.isTrajReady() && std::chrono::steady_clock::now() < settle) std::this_thread::yield();
  auto* raster = dynamic_cast<CPrimitiveRasterSlideMating*>(pt.get());
  while (raster != nullptr && !raster->m_rasterGen.isTrajReady() && std::chrono::steady_clock::now() < settle)
    std::this_thread::yield();
  pttest::measurePlanning(state, [&](double* seconds) {
    pt->m_params = inputs;  // the job converts and projects them in place
    if (pt->initMateTraj(false) != QZV_OK) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pt->m_strokeGen.isTrajReady() || (raster != nullptr && !raster->m_rasterGen.isTrajReady())) {
      if (pt->trajectoryFailed() || std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    *seconds = pt->m_strokeGen.totalDuration();
    return true;
  });
}

BENCHMARK(BM_Cycle<CPrimitiveSlideMating>)->Name("SlideMating/cycle");
BENCHMARK(BM_Cycle<CPrimitiveRubMating>)->Name("RubMating/cycle");
BENCHMARK(BM_Cycle<CPrimitiveRasterSlideMating>)->Name("RasterSlideMating/cycle");
BENCHMARK(BM_Planning<CPrimitiveSlideMating>)->Name("SlideMating/planning")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Planning<CPrimitiveRubMating>)->Name("RubMating/planning")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Planning<CPrimitiveRasterSlideMating>)->Name("RasterSlideMating/planning")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qzv::matetest

BENCHMARK_MAIN();
