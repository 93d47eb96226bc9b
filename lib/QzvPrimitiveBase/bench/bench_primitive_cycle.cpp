// Per-cycle cost of the built-in primitives on the seven-joint test arm: one
// Hold cycle (execute + termination check), one stop cycle while the joints
// still move, and one transition check over a plan node with several
// conditions that do not hold. Each reports its heap allocations per cycle
// (the 1 ms path must make none).
#include <benchmark/benchmark.h>

#include "CPrimitiveHold.h"
#include "CPrimitiveStop.h"
#include "NodeTransition.h"
#include "OpsTestUtil.h"
#include "PtTestArm.h"
#include "QzvAllocCounter.h"

namespace qzv::pttest {
namespace {

void reportAllocs(benchmark::State& state, const test::AllocCounter& count) {
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
}

void BM_HoldCycle(benchmark::State& state) {
  PtSim sim;
  CPrimitiveHold hold;
  if (hold.init(holdConfig(), &sim.ctl, &sim.led) != QZV_OK || hold.enter(sim.states, &sim.cmds) != QZV_OK) {
    state.SkipWithError("hold set-up failed");
    return;
  }
  (void)hold.execute(sim.states, &sim.cmds);
  test::AllocCounter count;
  for (auto _ : state) {
    QzvSt st = hold.execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = hold.checkTermination(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  reportAllocs(state, count);
}
BENCHMARK(BM_HoldCycle);

void BM_StopCycleWhileMoving(benchmark::State& state) {
  PtSim sim;
  CPrimitiveStop stop;
  if (stop.init(ptConfig("stop", "STOP"), &sim.ctl, &sim.led) != QZV_OK ||
      stop.enter(sim.states, &sim.cmds) != QZV_OK) {
    state.SkipWithError("stop set-up failed");
    return;
  }
  sim.io.sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.3);
  test::AllocCounter count;
  for (auto _ : state) {
    stop.m_ptTime = 0.0;  // keep it decelerating: the time limit never falls inside the measurement
    stop.m_terminated = false;
    QzvSt st = stop.execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = stop.checkTermination(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  reportAllocs(state, count);
}
BENCHMARK(BM_StopCycleWhileMoving);

void BM_TransitionCheck(benchmark::State& state) {
  test::PlanFixture plan;
  plan.addVar(ParamType::INT, "level", "0");
  plan.addVar(ParamType::DOUBLE, "force", "1.5");
  struct Node : CPrimitiveBase {
    QzvSt execute(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
  } node;
  const int conditions = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<NodeTransitConfig>> cfgs;
  std::vector<std::unique_ptr<NodeTransition>> transitions;
  for (int i = 0; i < conditions; ++i) {
    auto c = std::make_unique<NodeTransitConfig>();
    c->m_triggerCondition.m_type = i % 2 ? TCType::GREATER : TCType::LESS_EQUAL;
    c->m_triggerCondition.m_params.first = test::planRef(i % 2 ? ParamType::INT : ParamType::DOUBLE, i % 2 ? "level" : "force");
    c->m_triggerCondition.m_params.second =
        test::constRef(i % 2 ? ParamType::INT : ParamType::DOUBLE, i % 2 ? "10" : "0.5");
    auto t = std::make_unique<NodeTransition>();
    if (t->init(c.get(), plan.objPool, &plan.pool) != QZV_OK || node.addTransition(t.get()) != QZV_OK) {
      state.SkipWithError("transition set-up failed");
      return;
    }
    cfgs.push_back(std::move(c));
    transitions.push_back(std::move(t));
  }
  test::AllocCounter count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(node.checkTransitionConditions(plan.pool));
  }
  if (node.m_firedTransition != nullptr) state.SkipWithError("a condition fired");
  reportAllocs(state, count);
}
BENCHMARK(BM_TransitionCheck)->Arg(2)->Arg(8);

}  // namespace
}  // namespace qzv::pttest
