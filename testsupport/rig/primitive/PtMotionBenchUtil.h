#pragma once
// Shared pieces of the move-primitive benchmarks: the task pool, a cycle
// measurement with allocations per cycle, and planning time per second of
// trajectory.
#include <benchmark/benchmark.h>

#include <chrono>

#include "PtMotionTestUtil.h"
#include "QzvAllocCounter.h"

namespace qzv::pttest {

inline void ensureMotionPool() {
  static const bool started = [] {
    PosixThread::setRealtimeEnabled(false);
    Singleton<QzvLogger>::instance();
    _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
    return Singleton<TaskPool>::instance()->start(2, 1, 20) == QZV_OK;
  }();
  (void)started;
}

/// execute + checkTermination of a primitive already moving, with allocations per cycle.
inline void measureCycle(benchmark::State& state, PtSim& sim, CPrimitiveBase& pt) {
  (void)pt.execute(sim.states, &sim.cmds);  // warm-up
  test::AllocCounter count;
  for (auto _ : state) {
    QzvSt st = pt.execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt.checkTermination(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
}

/// Runs `plan` once per iteration and reports the planning time per second of the planned trajectory.
template <class Plan>
void measurePlanning(benchmark::State& state, Plan&& plan) {
  double planned = 0.0, spent = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    double trajSeconds = 0.0;
    if (!plan(&trajSeconds)) {
      state.SkipWithError("planning failed");
      return;
    }
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    planned += trajSeconds;
  }
  state.counters["trajectory_s"] = benchmark::Counter(planned, benchmark::Counter::kAvgIterations);
  state.counters["ms_per_trajectory_s"] = planned > 0.0 ? 1e3 * spent / planned : 0.0;
}

}  // namespace qzv::pttest
