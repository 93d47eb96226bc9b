// One full controller cycle on seven joints with a joint-limit constraint, a
// pose task and a posture task (the arm controller's checks, caps and forward
// step included), and the posture task's own two steps. Reports allocations
// per cycle next to the time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "CMultiTaskController.h"
#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "ControllerTestRig.h"
#include "CtrlTestArm.h"
#include "QzvAllocCounter.h"
#include "QzvLogger.h"

namespace {

using namespace qzv;

using ctrltest::params;

struct Setup {
  QzvRobotData data;
  CMultiTaskController ctl;
  std::vector<std::unique_ptr<CTaskBase>> tasks;
  QzvSensorData sensor;
  QzvObvStateData obv = ctrltest::obvState();
  QzvActuatorData act;

  explicit Setup(const std::string& engine) : data(ctrltest::arm(engine)) {
    if (ctl.init(&data) != QZV_OK) throw std::runtime_error("controller init failed");
    Eigen::VectorXd q = ctrltest::q0();
    q[5] = -2.8 + 0.1;  // the joint-limit constraint is active
    sensor = ctrltest::sensorAt(q, Eigen::VectorXd::Constant(7, 0.01));
    add(params("JointConstraint", QzvTaskType::TASK_JOINTCONSTRAINT, 7, 1, 50.0, 10.0, 0.0, 0.0));
    auto* pose = dynamic_cast<CTaskPosOri*>(add(params("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 2, 200.0, 30.0, 0.5, 5.0)));
    auto* posture = dynamic_cast<CTaskPosture*>(add(params("PostureControl", QzvTaskType::TASK_POSTURE, 7, 3, 50.0, 10.0, 0.1, 1.0)));
    posture->m_goalJntPos = q;
    QzvFrame T;
    if (ctl.m_dynamics->updateKinematicsOnly(q) != QZV_OK ||
        ctl.m_dynamics->getTransformationMatrix(pose->m_linkId, T) != QZV_OK)
      throw std::runtime_error("goal pose set-up failed");
    T.m_pos.x() += 0.01;
    pose->setGoalPose(T);
    for (int k = 0; k < 3; ++k) {
      if (cycle() != QZV_OK) throw std::runtime_error("warm-up cycle failed");
    }
  }
  CTaskBase* add(const QzvTaskParams& p) {
    CTaskBase* t = nullptr;
    if (ctl.createTask(p, &t) != QZV_OK) throw std::runtime_error("task creation failed");
    tasks.emplace_back(t);
    if (ctl.addActiveTask(t) != QZV_OK) throw std::runtime_error("task activation failed");
    return t;
  }
  QzvSt cycle() { return ctl.run(sensor, obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &act); }
};

void BM_ControllerCycle(benchmark::State& state, const char* engine) {
  Setup s(engine);
  std::size_t allocs = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    test::AllocCounter count;
    benchmark::DoNotOptimize(s.cycle());
    allocs += count.count();
    ++n;
  }
  state.counters["allocs_per_cycle"] = n ? static_cast<double>(allocs) / static_cast<double>(n) : 0.0;
}
BENCHMARK_CAPTURE(BM_ControllerCycle, rbdl, "rbdl")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ControllerCycle, rbdyn, "rbdyn")->Unit(benchmark::kMicrosecond);

// Cycle time percentiles (microseconds) of a cycle that succeeds and of one that fails
// every time, deep in a task (a link the model does not have: the model, the task,
// the multi-task controller and the arm controller each report it), with the process
// logger running as in the programs (its console output switched off).
void BM_CycleLatency(benchmark::State& state, bool failing) {
  _QzvLogInit("", "", 0, 0);
  _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
  Setup s("rbdl");
  if (failing) dynamic_cast<CTaskPosOri*>(s.ctl.getTask("PosOriControl"))->m_linkId = 9999;
  std::vector<double> us;
  us.reserve(1 << 20);
  std::size_t allocs = 0;
  for (auto _ : state) {
    test::AllocCounter count;
    const auto t0 = std::chrono::steady_clock::now();
    const QzvSt st = s.cycle();
    const auto t1 = std::chrono::steady_clock::now();
    allocs += count.count();
    if ((st == QZV_OK) == failing) state.SkipWithError("the cycle did not end as expected");
    if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<std::size_t>(std::floor(q * static_cast<double>(us.size() - 1)))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = us.back();
  state.counters["allocs_per_cycle"] = static_cast<double>(allocs) / static_cast<double>(us.size());
}
BENCHMARK_CAPTURE(BM_CycleLatency, normal, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CycleLatency, failing, true)->Unit(benchmark::kMicrosecond);

void BM_PostureTaskSteps(benchmark::State& state) {
  Setup s("rbdl");
  CTaskBase* posture = s.ctl.getTask("PostureControl");
  for (auto _ : state) {
    benchmark::DoNotOptimize(posture->computeTaskDynamics(s.sensor, s.obv, nullptr));
    benchmark::DoNotOptimize(posture->computeJointTorque(s.sensor, s.obv, nullptr));
  }
}
BENCHMARK(BM_PostureTaskSteps)->Unit(benchmark::kMicrosecond);

}  // namespace
