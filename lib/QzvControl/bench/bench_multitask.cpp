// Multi-task controller cycle on the seven-joint test arm: model update,
// projector chain and torque sum with a position-and-orientation task, alone and
// with an elbow position task below it. Reports heap allocations per cycle.
#include <benchmark/benchmark.h>

#include <memory>

#include "CMultiTaskController.h"
#include "CTaskPos.h"
#include "CTaskPosOri.h"
#include "ControlTestArm.h"
#include "CtrlTestArm.h"
#include "QzvAllocCounter.h"

namespace {

using namespace qzv;

// Times one complete controller cycle, computeDynamics followed by computeJointTorque, with one or
// two active tasks. Setup initialises the controller first, because the tasks are created from it
// or initialised with its dynamics model, and then activates them. runCycles performs one cycle
// before the loop, so work done only in the first cycle is neither timed nor counted.
struct Setup {
  explicit Setup(bool withElbow) {
    // The controller tests' arm: it carries every setting the controller's init needs.
    data = ctrltest::arm("rbdl", QzvRobotType::Bullet);
    if (ctl.init(&data) != QZV_OK) throw std::runtime_error("controller init failed");
    const QzvTaskParams p = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200, 30, 1, 5);
    CTaskBase* raw = nullptr;
    if (ctl.createTask(p, &raw) != QZV_OK) throw std::runtime_error("task creation failed");
    pose.reset(raw);
    if (ctl.addActiveTask(pose.get()) != QZV_OK) throw std::runtime_error("task activation failed");
    if (withElbow) {
      // The elbow task has priority 2 against the pose task's 1, three dimensions and its control
      // point on link4. It is a plain member, initialised directly on the controller's model
      // instead of through createTask.
      const QzvTaskParams pe = test::taskParams("ElbowControl", QzvTaskType::TASK_POS, 3, 2, 50, 10, 0, 0, "link4");
      if (elbow.init(&pe, ctl.getDynamics()) != QZV_OK || ctl.addActiveTask(&elbow) != QZV_OK)
        throw std::runtime_error("elbow task set-up failed");
    }
    ctl.m_ctrlMode.assign(7, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
    if (obv.init(0, 7) != QZV_OK) throw std::runtime_error("observer state set-up failed");
    Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.1);
    sensor = test::sensorAt(test::armPose(), qd);
  }
  QzvRobotData data;
  CMultiTaskController ctl;
  std::unique_ptr<CTaskBase> pose;
  CTaskPos elbow;
  QzvObvStateData obv;
  QzvSensorData sensor;
  QzvActuatorData act;
};

void runCycles(benchmark::State& state, bool withElbow) {
  Setup s(withElbow);
  // The torque step relies on the dynamics step, and || skips it when that one fails.
  if (s.ctl.computeDynamics(s.sensor, s.obv, nullptr) != QZV_OK ||
      s.ctl.computeJointTorque(s.sensor, s.obv, nullptr, &s.act) != QZV_OK) {
    state.SkipWithError("the warm-up cycle failed");
    return;
  }
  std::size_t allocs = 0;
  std::size_t cycles = 0;
  for (auto _ : state) {
    test::AllocCounter counter;
    // Changes the input a little every cycle so the model is never updated with identical
    // positions. The drift stays small: 100000 cycles add 0.1 to the first joint.
    s.sensor.joint_positions[0] += 1e-6;
    benchmark::DoNotOptimize(s.ctl.computeDynamics(s.sensor, s.obv, nullptr));
    benchmark::DoNotOptimize(s.ctl.computeJointTorque(s.sensor, s.obv, nullptr, &s.act));
    allocs += counter.count();
    ++cycles;
  }
  // The average over all cycles, for example 6 allocations in 4 cycles give 1.5; the test keeps an
  // empty run from dividing by zero.
  state.counters["allocs_per_cycle"] = cycles ? static_cast<double>(allocs) / static_cast<double>(cycles) : 0.0;
}

void BM_MultiTaskCyclePosOri(benchmark::State& state) { runCycles(state, false); }
void BM_MultiTaskCyclePosOriAndElbow(benchmark::State& state) { runCycles(state, true); }

BENCHMARK(BM_MultiTaskCyclePosOri)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultiTaskCyclePosOriAndElbow)->Unit(benchmark::kMicrosecond);

}  // namespace
