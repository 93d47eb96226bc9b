// Per-cycle cost of the null-space posture task's QP and of the swivel-angle
// task in optimisation mode with every weight positive, on the seven-joint
// test arm, with the heap allocations per cycle as a counter.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ControllerTestRig.h"
#include "SwivelTestArm.h"
#include "CTaskPostureNullspace.h"
#include "CTaskPostureSwivelAngle.h"
#include "QzvAllocCounter.h"

namespace {

using namespace qzv;
namespace st = qzv::swiveltest;

// Objective refresh, bounds and warm-started solve of the seven-variable QP,
// then the goal motion (optimizeJntMotion).
void BM_NullspaceQpCycle(benchmark::State& state) {
  st::Arm arm;
  const Eigen::VectorXd q0 = st::pose();
  arm.update(q0);
  CTaskPostureNullspace task;
  const QzvTaskParams p = st::params(QzvTaskType::TASK_POSTURE_NULLSPACE, 7);
  if (task.init(&p, arm.model.get()) != QZV_OK) {
    state.SkipWithError("init failed");
    return;
  }
  task.m_gradientScaling.m_manipTrans = 0.3;
  task.m_gradientScaling.m_manipOri = 0.2;
  QzvObvStateData obv;
  if (obv.init(0, 7) != QZV_OK) {
    state.SkipWithError("observer state set-up failed");
    return;
  }
  obv.manipulability.transIndexGradient = Eigen::VectorXd::Constant(7, 0.2);
  obv.manipulability.rotIndexGradient = Eigen::VectorXd::Constant(7, -0.1);
  QzvSensorData s = st::sensor(q0);
  if (task.optimizeJntMotion(s, obv) != QZV_OK) {
    state.SkipWithError("the warm-up cycle failed");
    return;
  }
  double k = 0.0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    s.joint_positions[0] = q0[0] + 0.01 * std::sin(k += 0.01);
    test::AllocCounter c;
    benchmark::DoNotOptimize(task.optimizeJntMotion(s, obv));
    allocations += c.count();
  }
  state.counters["allocs/cycle"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// computeTaskDynamics and computeJointTorque of the swivel task in
// optimisation mode: swivel kinematics, inverse-kinematics derivative,
// stiffness gradient and the one-variable QP. The model update of the
// controller is outside the timed region.
void BM_SwivelOptimisationCycle(benchmark::State& state) {
  st::Arm arm;
  const Eigen::VectorXd q0 = st::pose();
  arm.update(q0);
  CTaskPostureSwivelAngle task;
  const QzvTaskParams p = st::params(QzvTaskType::TASK_POSTURE_SWIVELANGLE, 1);
  if (task.init(&p, arm.model.get()) != QZV_OK) {
    state.SkipWithError("init failed");
    return;
  }
  ctrltest::weightEveryTerm(task);
  QzvObvStateData obv;
  if (obv.init(0, 7) != QZV_OK) {
    state.SkipWithError("observer state set-up failed");
    return;
  }
  obv.manipulability.transIndexGradient = Eigen::VectorXd::Constant(7, 0.1);
  obv.manipulability.rotIndexGradient = Eigen::VectorXd::Constant(7, -0.05);
  QzvSensorData s = st::sensor(q0);
  if (task.computeTaskDynamics(s, obv, nullptr) != QZV_OK || task.computeJointTorque(s, obv, nullptr) != QZV_OK) {
    state.SkipWithError("the warm-up cycle failed");
    return;
  }
  double k = 0.0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.joint_positions[2] = q0[2] + 0.01 * std::sin(k += 0.01);
    arm.update(s.joint_positions);
    state.ResumeTiming();
    test::AllocCounter c;
    benchmark::DoNotOptimize(task.computeTaskDynamics(s, obv, nullptr));
    benchmark::DoNotOptimize(task.computeJointTorque(s, obv, nullptr));
    allocations += c.count();
  }
  state.counters["allocs/cycle"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_NullspaceQpCycle);
BENCHMARK(BM_SwivelOptimisationCycle);
