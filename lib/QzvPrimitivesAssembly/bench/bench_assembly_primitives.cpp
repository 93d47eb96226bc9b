// The assembly primitives on the seven-joint test arm with the simulated hole:
// one control-cycle step (execute, then checkTermination) of each while it
// works (searching in contact, probing, inserting, fastening), the arm held
// between steps so that the figure is the primitive's own cost, with the
// allocations per step; and the entry of each (inputs, task set-up), the only
// planning these primitives do.
#include <benchmark/benchmark.h>

#include "AssemblyTestUtil.h"
#include "CPrimitivePihCheckTran.h"
#include "CPrimitiveScrewFasten.h"
#include "CPrimitiveSleeve.h"
#include "CPrimitiveSlideSpiral.h"
#include "CPrimitiveSlideZigzag.h"
#include "CTaskHybridCtrl.h"
#include "QzvAllocCounter.h"
#include "QzvLogger.h"

namespace qzv::asmtest {
namespace {

void quiet() {
  static const bool done = [] {
    Singleton<QzvLogger>::instance();
    _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
    return true;
  }();
  (void)done;
}

template <class T>
std::unique_ptr<T> made(HoleSim& sim) {
  if constexpr (std::is_same_v<T, CPrimitiveSlideSpiral>) {
    auto pt = sim.make<T>(slideConfig("SLIDE_SPIRAL", true));
    setSlideInputs(*pt, SlideInputs{}, true);
    return pt;
  } else if constexpr (std::is_same_v<T, CPrimitiveSlideZigzag>) {
    auto pt = sim.make<T>(slideConfig("SLIDE_ZIGZAG", false));
    setSlideInputs(*pt, SlideInputs{}, false);
    return pt;
  } else if constexpr (std::is_same_v<T, CPrimitivePihCheckTran>) {
    auto pt = sim.make<T>(pihCheckConfig());
    setPihInputs(*pt, 1.0);
    return pt;
  } else if constexpr (std::is_same_v<T, CPrimitiveSleeve>) {
    auto pt = sim.make<T>(sleeveConfig());
    setSleeveInputs(*pt, SleeveInputs{});
    return pt;
  } else {
    auto pt = sim.make<T>(screwConfig());
    setScrewInputs(*pt, ScrewInputs{});
    return pt;
  }
}

template <class T>
void BM_Cycle(benchmark::State& state) {
  quiet();
  HoleSim sim;
  auto pt = made<T>(sim);
  if (pt->enter(sim.states, &sim.cmds) != QZV_OK) {
    state.SkipWithError("entry failed");
    return;
  }
  // Working conditions: a contact force along the TCP's Z and sideways (search in contact, corrections).
  sim.obv.ext_wrench << 0.5, 0.2, -12.0, 0, 0, 0;
  sim.obv.jnt_wrench_b.head<3>() = sim.tcp().m_rot * Eigen::Vector3d(12.0, 0.0, -3.0);
  if constexpr (std::is_same_v<T, CPrimitiveSleeve>) pt->m_hybridTask->m_inContact = true;
  for (int k = 0; k < 10; ++k) {
    if (pt->execute(sim.states, &sim.cmds) != QZV_OK || pt->checkTermination(sim.states, &sim.cmds) != QZV_OK) {
      state.SkipWithError("cycle failed");
      return;
    }
  }
  test::AllocCounter count;
  for (auto _ : state) {
    QzvSt st = pt->execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
}

template <class T>
void BM_Enter(benchmark::State& state) {
  quiet();
  HoleSim sim;
  auto pt = made<T>(sim);
  for (auto _ : state) {
    const QzvSt st = pt->enter(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
}

BENCHMARK(BM_Cycle<CPrimitiveSlideSpiral>)->Name("SlideSpiral/cycle");
BENCHMARK(BM_Cycle<CPrimitiveSlideZigzag>)->Name("SlideZigzag/cycle");
BENCHMARK(BM_Cycle<CPrimitivePihCheckTran>)->Name("PihCheckTran/cycle");
BENCHMARK(BM_Cycle<CPrimitiveSleeve>)->Name("Sleeve/cycle");
BENCHMARK(BM_Cycle<CPrimitiveScrewFasten>)->Name("ScrewFasten/cycle");
BENCHMARK(BM_Enter<CPrimitiveSlideSpiral>)->Name("SlideSpiral/enter");
BENCHMARK(BM_Enter<CPrimitiveSlideZigzag>)->Name("SlideZigzag/enter");
BENCHMARK(BM_Enter<CPrimitivePihCheckTran>)->Name("PihCheckTran/enter");
BENCHMARK(BM_Enter<CPrimitiveSleeve>)->Name("Sleeve/enter");
BENCHMARK(BM_Enter<CPrimitiveScrewFasten>)->Name("ScrewFasten/enter");

}  // namespace
}  // namespace qzv::asmtest

BENCHMARK_MAIN();
